// Private text handed to the store never reaches the database file: not through a save, and not through
// a row an older build wrote, once the store has opened it.
#include "store/LocalSQLiteStore.hpp"

#include "ConnectionCapture.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Two separate markers, so that a failed search names the text that leaked: one goes into prompts,
// the other into evidence excerpts.
const std::string promptCanary = "PROMPT-CANARY-4b1e9f0d";
const std::string excerptCanary = "EXCERPT-CANARY-91c2aa57";

// Secret-shaped, so that the redactor would catch it in an entry: the raw error message is where it
// survives until the store.
const std::string errorCanary = "sk-ERRORCANARY7c3d9e1f2a4b6c8d";
// Not secret-shaped: it reaches the entries unredacted, and only the store keeps it out of the file.
const std::string entryCanary = "ENTRY-CANARY-5e8a31c4";

// Searches the raw bytes of the files rather than querying rows, because text can outlive its row
// in freed pages where no SELECT would show it. EXPECT instead of ASSERT lets one run report each
// file and canary that match. Callers let the store go out of scope first, so the files are read
// after its connection has ended.
void expectNoCanaryOnDisk(const std::filesystem::path& database,
                          const std::vector<std::string>& canaries = {promptCanary, excerptCanary}) {
    // The rollback journal and the write-ahead log hold copies of page content, so a canary could
    // sit there while the main file no longer has it.
    for (const char* suffix : {"", "-journal", "-wal"}) {
        const std::filesystem::path file = database.string() + suffix;
        // SQLite creates the side files only in some journal modes and normally removes them on a
        // clean close, so a missing one is no failure.
        if (!std::filesystem::exists(file)) continue;
        const auto bytes = readFile(file);
        for (const auto& canary : canaries) EXPECT_EQ(bytes.find(canary), std::string::npos) << file << " " << canary;
    }
}

}  // namespace

// Covers the save path: the three objects are saved, the store is closed and reopened, and the row
// counts prove that something was written before the files are searched.
TEST(PrivacyCanary, SavedPromptsAndExcerptsNeverReachTheFile) {
    TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    const auto task = makeTaskRun();
    // Long enough to spill onto overflow pages as well.
    const auto excerpt = std::string(3000, 'x') + excerptCanary + std::string(3000, 'y');
    const auto pack = makeContextPack(task.id, 5, excerpt);
    const auto assembly = makePromptAssembly("Please look at " + promptCanary + " before merging", task, pack);
    // The assembled prompt must really contain the excerpt, otherwise its absence from the file
    // would prove nothing about saving assemblies.
    ASSERT_NE(assembly.assembledPrompt.find(excerptCanary), std::string::npos);
    {
        LocalSQLiteStore store(path.string());
        store.saveTaskRun(task);
        store.saveContextPack(pack);
        store.savePromptAssembly(assembly);
    }
    {
        LocalSQLiteStore reopened(path.string());
        ASSERT_EQ(reopened.fetchContextPacks().size(), 1u);
        ASSERT_EQ(reopened.fetchPromptAssemblies().size(), 1u);
    }
    expectNoCanaryOnDisk(path);
}

// Covers text that is already on disk. Rewriting a row is not enough here: the old bytes must also
// be overwritten in the pages they occupied.
TEST(PrivacyCanary, RowsOfOlderBuildsAreScrubbedOutOfTheFile) {
    TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    {
        RawDatabase raw(path);
        raw.exec(
            "CREATE TABLE prompt_assemblies (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT "
            "NOT NULL); CREATE TABLE context_packs (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, "
            "updated_at TEXT NOT NULL);");
        // The filler alone comes to 20 × (2000 + 3000) = 100,000 bytes, so the rows cover many
        // pages and the scrub leaves plenty of freed space where old text could remain.
        for (int i = 0; i < 20; ++i) {
            const auto id = Uuid::random();
            // Only a few keys are present. The row still has to decode, since the store is
            // expected to return all 20 assemblies.
            Json assembly = {{"id", id.text()},
                             {"originalPrompt", "deploy with " + promptCanary},
                             {"assembledPrompt", std::string(2000, 'a') + promptCanary},
                             {"createdAt", "2025-11-02T10:00:00Z"}};
            raw.insertDocument("prompt_assemblies", id.text(), json::dump(assembly));
            Json pack = {
                {"id", Uuid::random().text()},
                {"taskID", Uuid::random().text()},
                {"generatedAt", "2025-11-02T10:00:00Z"},
                {"evidence",
                 {{{"title", "notes"},
                   {"excerpt", std::string(3000, 'e') + excerptCanary},
                   {"source",
                    {{"label", "memory"}, {"collectedAt", "2025-11-02T10:00:00Z"}, {"trustTier", "localMemory"}}}}}}};
            raw.insertDocument("context_packs", pack["id"].get<std::string>(), json::dump(pack));
        }
    }
    // Confirms that the canary is readable in the file beforehand, so the final search tests the
    // scrub and not a failed setup.
    ASSERT_NE(readFile(path).find(promptCanary), std::string::npos);
    {
        // As on a SQLite whose default leaves deleted content in place: the store must switch it on itself.
        ConnectionCapture secureDeleteOffByDefault("PRAGMA secure_delete = OFF;");
        LocalSQLiteStore store(path.string());
        // The count shows that the rows were rewritten and kept; deleting them would also have
        // removed the canary.
        EXPECT_EQ(store.fetchPromptAssemblies().size(), 20u);
    }
    { LocalSQLiteStore reopened(path.string()); }
    expectNoCanaryOnDisk(path);
}

// Covers saving transcripts of both kinds, including a second save of the same Codex transcript
// after it has grown.
TEST(PrivacyCanary, SavedTranscriptEntriesAndErrorsNeverReachTheFile) {
    TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    const auto task = makeTaskRun();
    // Long enough to spill onto overflow pages as well.
    auto transcript = makeTranscript(task.id, 40, std::string(2000, 'l') + entryCanary,
                                     "Codex exited after printing " + errorCanary + " and " + entryCanary);
    // Added directly to the entries and not through apply(), so the secret-shaped text stands in
    // an entry exactly as written.
    transcript.entries.push_back(CodexAppServerTranscriptEntry{
        Uuid::random(), CodexAppServerTranscriptEntryKind::assistant, errorCanary, fixtureTime});
    // A plain encoding of the transcript does contain the entry text, so a store that saved this
    // encoding unchanged would fail the search below.
    ASSERT_NE(json::dump(json::encode(transcript)).find(entryCanary), std::string::npos);
    const auto claude = makeClaudeTranscript(task.id, 40, std::string(2000, 'l') + entryCanary,
                                             "Claude Code reported a terminal error. " + entryCanary);
    ASSERT_NE(claude.errorMessage->find(entryCanary), std::string::npos);
    {
        LocalSQLiteStore store(path.string());
        store.saveTaskRun(task);
        store.saveCodexAppServerTranscript(transcript);
        // Changes the transcript between two saves, so that the second one has to update an
        // existing row. The reopened store must then hold one Codex transcript, not two.
        transcript.apply(CodexAppServerEvent{CodexAppServerEventKind::processStarted, "again " + entryCanary,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             false, fixtureTime});
        store.saveCodexAppServerTranscript(transcript);
        store.saveClaudeCodeSessionTranscript(claude);
    }
    // Checked before a reopen, whose scrub would hide a save that wrote too much.
    expectNoCanaryOnDisk(path, {errorCanary, entryCanary});
    {
        LocalSQLiteStore reopened(path.string());
        ASSERT_EQ(reopened.fetchCodexAppServerTranscripts().size(), 1u);
        ASSERT_EQ(reopened.fetchClaudeCodeSessionTranscripts().size(), 1u);
    }
    // Searched again because opening the store may itself write to the file.
    expectNoCanaryOnDisk(path, {errorCanary, entryCanary});
}

// The transcript counterpart of the older prompt rows: one canary sits in a long entry, the other
// both in a short entry and in the error message, so clearing just one of these fields would not
// pass.
TEST(PrivacyCanary, TranscriptRowsOfOlderBuildsAreScrubbedOutOfTheFile) {
    TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    {
        RawDatabase raw(path);
        raw.exec(
            "CREATE TABLE codex_app_server_transcripts (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, "
            "updated_at TEXT NOT NULL);");
        for (int i = 0; i < 20; ++i) {
            const auto id = Uuid::random();
            Json row = {{"id", id.text()},
                        {"taskID", Uuid::random().text()},
                        {"threadID", "thread-1"},
                        {"status", "failed"},
                        {"entries",
                         {{{"id", Uuid::random().text()},
                           {"kind", "assistant"},
                           {"text", std::string(3000, 'a') + entryCanary},
                           {"createdAt", "2025-11-02T10:00:00Z"}},
                          {{"id", Uuid::random().text()},
                           {"kind", "system"},
                           {"text", "Codex exited: " + errorCanary},
                           {"createdAt", "2025-11-02T10:00:01Z"}}}},
                        {"startedAt", "2025-11-02T10:00:00Z"},
                        {"completedAt", "2025-11-02T10:00:01Z"},
                        {"errorMessage", "Codex exited: " + errorCanary}};
            raw.insertDocument("codex_app_server_transcripts", id.text(), json::dump(row));
        }
    }
    ASSERT_NE(readFile(path).find(entryCanary), std::string::npos);
    {
        ConnectionCapture secureDeleteOffByDefault("PRAGMA secure_delete = OFF;");
        LocalSQLiteStore store(path.string());
        const auto fetched = store.fetchCodexAppServerTranscripts();
        ASSERT_EQ(fetched.size(), 20u);
        // The transcripts themselves survive with their entries emptied; the scrub removes the
        // content, not the record.
        for (const auto& transcript : fetched) EXPECT_TRUE(transcript.entries.empty());
    }
    { LocalSQLiteStore reopened(path.string()); }
    // The search comes after a second open and close, so it also covers whatever that open wrote.
    expectNoCanaryOnDisk(path, {errorCanary, entryCanary});
}
