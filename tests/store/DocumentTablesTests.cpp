/*
 * Saves documents through a LocalSQLiteStore on a temporary database and checks them from two
 * sides: the store's own fetch shows what a caller gets back, and a raw SQL query on the same file
 * shows what was really written. Context packs, prompt assemblies and transcripts lose their texts
 * on the way in, while task runs, execution runs and evaluations come back equal to what was
 * saved. The fixed clock is moved by hand where saves must differ in time, because the transcripts
 * are expected back newest first.
 */
#include "FixedClock.hpp"
#include "store/LocalSQLiteStore.hpp"

#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "context/PromptPrivacy.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;
using namespace std::chrono;

namespace {

// The order of the members matters: the path needs the folder, and the store needs the path and
// the clock. Destruction runs the other way, so the store is gone before its folder is.
struct DocumentTables : ::testing::Test {
    TemporaryDirectory folder;
    std::string path = (folder.path() / "tolvarine.sqlite").string();
    std::shared_ptr<test::FixedClock> clock = std::make_shared<test::FixedClock>(fixtureTime);
    LocalSQLiteStore store{path, clock};
};

TEST_F(DocumentTables, AContextPackIsStoredWithoutExcerpts) {
    const auto task = makeTaskRun();
    // All three pieces of evidence are expected to have this one excerpt, hence the same
    // fingerprint in each pass of the loop below.
    const auto pack = makeContextPack(task.id, 3, "func retry() { uploadAgain() }");
    store.saveContextPack(pack);

    const auto fetched = store.fetchContextPacks();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].id, pack.id);
    ASSERT_EQ(fetched[0].evidence.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fetched[0].evidence[i].id, pack.evidence[i].id);
        EXPECT_TRUE(fetched[0].evidence[i].excerpt.empty());
        // The fingerprint outlives the excerpt, so stored evidence can still be compared with a
        // text.
        EXPECT_EQ(fetched[0].evidence[i].contentFingerprint,
                  PromptPrivacy::fingerprint("func retry() { uploadAgain() }"));
    }
    const auto payload = RawDatabase(path).text("SELECT payload FROM context_packs;");
    // Even the field's name must be missing: the excerpt is left out of the document, not written
    // as an empty string.
    EXPECT_EQ(payload.find("excerpt"), std::string::npos);
    EXPECT_EQ(payload.find("uploadAgain"), std::string::npos);
}

TEST_F(DocumentTables, APromptAssemblyIsStoredWithoutItsTexts) {
    const auto task = makeTaskRun();
    const auto pack = makeContextPack(task.id, 2);
    const auto assembly = makePromptAssembly("Please fix the upload retry", task, pack);
    ASSERT_EQ(assembly.persistenceState, PromptAssembly::PersistenceState::readyInCurrentProcess);
    store.savePromptAssembly(assembly);

    const auto fetched = store.fetchPromptAssemblies();
    ASSERT_EQ(fetched.size(), 1u);
    // The expected value is the saved assembly with both texts emptied and its state changed.
    // Comparing whole objects also catches any other field that fails to survive.
    auto expected = assembly;
    expected.originalPrompt.clear();
    expected.assembledPrompt.clear();
    expected.persistenceState = PromptAssembly::PersistenceState::needsReassembly;
    EXPECT_EQ(fetched[0], expected);
    EXPECT_EQ(RawDatabase(path).text("SELECT payload FROM prompt_assemblies;").find("upload retry"), std::string::npos);
}

TEST_F(DocumentTables, RunsAreStoredUnderTheirRunIDAndEvaluationsUnderTheirOwn) {
    const auto runID = Uuid::random();
    auto run = makeRun(TraceStatus::running, fixtureTime, std::nullopt, runID);
    store.saveExecutionRun(run);
    // The second save falls a second after the first and carries the same run ID.
    clock->advance(1s);
    run.status = TraceStatus::succeeded;
    run.completedAt = fixtureTime + 1min;
    store.saveExecutionRun(run);
    // A vector of exactly one run shows that the second save replaced the first instead of adding
    // a row.
    EXPECT_EQ(store.fetchExecutionRuns(), std::vector<ExecutionRun>{run});
    EXPECT_EQ(RawDatabase(path).text("SELECT id FROM execution_runs;"), runID.text());

    const auto evaluation = makeEvaluation(runID);
    store.saveRunEvaluation(evaluation);
    EXPECT_EQ(store.fetchRunEvaluations(), std::vector<RunEvaluationReport>{evaluation});
    EXPECT_EQ(RawDatabase(path).text("SELECT id FROM run_evaluations;"), evaluation.id.text());

    const auto task = makeTaskRun();
    store.saveTaskRun(task);
    EXPECT_EQ(store.fetchTaskRuns(), std::vector<TaskRun>{task});
}

TEST_F(DocumentTables, ACodexTranscriptIsStoredWithoutEntriesAndWithOnlyAFingerprintOfItsError) {
    const std::string failure = "Codex exited: invalid api_key=sk-live-0123456789abcdefghijkl";
    const auto failed = makeTranscript(Uuid::random(), 5, "Reading Retry.swift", failure);
    // Makes sure there are entries to drop; with an empty transcript the checks below would prove
    // nothing.
    ASSERT_EQ(failed.entries.size(), 13u);
    store.saveCodexAppServerTranscript(failed);
    // Gives the two rows different update times: the failed transcript is stored at 09:00:00 and
    // the clean one at 09:00:01, so the clean one is fetched first.
    clock->advance(1s);
    const auto clean = makeTranscript(Uuid::random(), 2);
    store.saveCodexAppServerTranscript(clean);

    const auto fetched = store.fetchCodexAppServerTranscripts();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0], clean.structuralPersistenceCopy());
    EXPECT_FALSE(fetched[0].errorMessage);
    EXPECT_EQ(fetched[1], failed.structuralPersistenceCopy());
    // The prefix marks the value as a fingerprint, and the original message cannot be read back
    // from it.
    EXPECT_EQ(fetched[1].errorMessage, "failure-fingerprint:" + PromptPrivacy::fingerprint(failure));
    EXPECT_EQ(RawDatabase(path).text("SELECT id FROM codex_app_server_transcripts WHERE updated_at = ?;",
                                     {"2026-03-01T09:00:00Z"}),
              failed.id.text());

    // Saving what was read back writes the same document: the fingerprint is not fingerprinted again.
    const auto payload = [&](const Uuid& id) {
        // Opens the database anew on each call, so the second call sees the row as it stands after
        // the repeated save.
        return RawDatabase(path).text("SELECT payload FROM codex_app_server_transcripts WHERE id = ?;", {id.text()});
    };
    const auto stored = payload(failed.id);
    // By now the error message is the prefixed fingerprint. The clock is also a second past the
    // first save, so an equal payload shows that the save time is not part of it.
    store.saveCodexAppServerTranscript(fetched[1]);
    EXPECT_EQ(payload(failed.id), stored);
    EXPECT_EQ(stored.find("sk-live"), std::string::npos);
    EXPECT_EQ(stored.find("Retry.swift"), std::string::npos);
}

TEST_F(DocumentTables, AClaudeTranscriptIsStoredWithoutEntriesAndWithOnlyAFingerprintOfItsError) {
    const std::string failure = "Claude Code reported a terminal error. invalid sk-live-0123456789abcdefghijkl";
    const auto failed = makeClaudeTranscript(Uuid::random(), 5, "Reading Retry.swift", failure);
    ASSERT_EQ(failed.entries.size(), 13u);
    store.saveClaudeCodeSessionTranscript(failed);
    clock->advance(1s);
    const auto clean = makeClaudeTranscript(Uuid::random(), 2);
    store.saveClaudeCodeSessionTranscript(clean);

    const auto fetched = store.fetchClaudeCodeSessionTranscripts();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0], clean.structuralPersistenceCopy());
    EXPECT_FALSE(fetched[0].errorMessage);
    // Dropping the entries must not cost the transcript what it needs to be resumed.
    EXPECT_TRUE(fetched[0].canResume());
    EXPECT_EQ(fetched[1], failed.structuralPersistenceCopy());
    // The fingerprint is taken from the message the transcript holds, not from the string passed
    // to the helper.
    EXPECT_EQ(fetched[1].errorMessage, "failure-fingerprint:" + PromptPrivacy::fingerprint(*failed.errorMessage));

    // Saving what was read back writes the same document: the fingerprint is not fingerprinted again.
    const auto payload = [&](const Uuid& id) {
        return RawDatabase(path).text("SELECT payload FROM claude_code_session_transcripts WHERE id = ?;", {id.text()});
    };
    const auto stored = payload(failed.id);
    store.saveClaudeCodeSessionTranscript(fetched[1]);
    // As with the Codex transcripts, a round trip through the store must leave the payload
    // unchanged.
    EXPECT_EQ(payload(failed.id), stored);
    EXPECT_EQ(stored.find("sk-live"), std::string::npos);
    // This text went in through the entries, so its absence shows that they were dropped from the
    // payload itself and not just from the fetched object.
    EXPECT_EQ(stored.find("Retry.swift"), std::string::npos);
}

}  // namespace
