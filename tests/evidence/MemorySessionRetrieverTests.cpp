/*
 * Exercises the retriever that gathers passages from the two memory files of a Codex home and a
 * list of recent session logs. A test fills its own home with memory texts and dated logs, then
 * calls the combined query or one of its two halves. Memory items are chosen by the query terms,
 * including the project's folder name, and are capped by the limit; the session item is added on
 * request and describes logs by file name and modification time. Session files are stamped as they
 * are written, because their order and displayed times come from that stamp.
 */
#include "TemporaryDirectory.hpp"
#include "evidence/MemorySessionRetriever.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// A Codex home folder of the test's own; the user's real home is never read.
struct CodexHome {
    TemporaryDirectory folder;
    fs::path home = folder.path() / "codex-home";
    fs::path project = folder.path() / "demo-project";

    // Creates neither the memories nor the sessions folder. They appear with the first file
    // written into them, so a test that writes nothing covers a home where both are absent.
    CodexHome() {
        fs::create_directories(home);
        fs::create_directories(project);
    }

    MemorySessionRetriever retriever() const { return MemorySessionRetriever::forCodexHome(home); }
    fs::path memory(std::string_view name, std::string_view text) const {
        return folder.write("codex-home/memories/" + std::string(name), text);
    }
    // The content is a placeholder, since the expected listings are made from name and time alone.
    // The stamp comes after the write, which would otherwise leave the current time.
    fs::path session(std::string_view relativePath, int minutesAfterNine = 0) const {
        const auto file = folder.write("codex-home/sessions/" + std::string(relativePath), "{}\n");
        setModified(file, minutesAfterNine);
        return file;
    }

    // Minute 0 is 09:00 UTC on 1 March 2026, so 15 is shown as 2026-03-01T09:15:00Z.
    static void setModified(const fs::path& file, int minutesAfterNine) {
        using namespace std::chrono;
        const sys_seconds moment = sys_days{year{2026} / 3 / 1} + hours{9} + minutes{minutesAfterNine};
        fs::last_write_time(file, file_clock::from_sys(moment));
    }
};

// Splits an excerpt at its line feeds: "a\nb" gives "a" and "b". A missing item gives no lines,
// while a trailing line feed would give an extra empty one, so a comparison with expected lines
// also notices a stray end.
std::vector<std::string> sessionLines(const std::optional<ContextEvidence>& item) {
    std::vector<std::string> lines;
    if (!item) return lines;
    std::size_t from = 0;
    for (;;) {
        const auto feed = item->excerpt.find('\n', from);
        lines.push_back(item->excerpt.substr(from, feed == std::string::npos ? std::string::npos : feed - from));
        if (feed == std::string::npos) return lines;
        from = feed + 1;
    }
}

}  // namespace

TEST(MemorySessionRetriever, BringsTheMatchingPassagesOfBothMemoryFiles) {
    const CodexHome codex;
    const auto summary = codex.memory("memory_summary.md", "Summary\nThe parser rewrite was approved.\n");
    const auto memory =
        codex.memory("MEMORY.md", "Notes\nKeep the parser streaming.\napi_key=sk-abcdefghijklmnopqrstuvwx\n");

    // Both files contain "parser", and the summary comes first whatever the wording of the query.
    // The last argument leaves the session item out.
    const auto items = codex.retriever().evidence("fix the parser", codex.project, 5, false);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Local memory: memory_summary.md");
    EXPECT_EQ(items[0].source.path, summary.string());
    EXPECT_EQ(items[0].source.label, "local memory");
    EXPECT_EQ(items[0].source.command, std::nullopt);
    EXPECT_EQ(items[0].source.trustTier, TrustTier::localMemory);
    EXPECT_TRUE(items[0].stale);
    EXPECT_EQ(items[0].redactionStatus, RedactionStatus::clean);
    // The line before the match comes along as context, and the final line feed is dropped.
    EXPECT_EQ(items[0].excerpt, "Summary\nThe parser rewrite was approved.");
    // 40 bytes give an estimate of 10. The text is plain ASCII, so bytes and characters agree.
    EXPECT_EQ(items[0].tokenEstimate, static_cast<std::int64_t>(items[0].excerpt.size() / 4));
    EXPECT_EQ(items[1].title, "Local memory: MEMORY.md");
    EXPECT_EQ(items[1].source.path, memory.string());
    // The credential sits next to the matching line and so falls inside the passage. It must be
    // masked, and the status must say so.
    EXPECT_EQ(items[1].redactionStatus, RedactionStatus::redacted);
    EXPECT_FALSE(contains(items[1].excerpt, "abcdefghijklmnopqrstuvwx"));

    const auto first = codex.retriever().evidence("fix the parser", codex.project, 1, false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].title, "Local memory: memory_summary.md");
}

TEST(MemorySessionRetriever, TheProjectFolderNameJoinsTheQuery) {
    const CodexHome codex;
    std::string text;
    for (int line = 1; line <= 40; ++line) text += line == 30 ? "demo project decision\n" : "filler\n";
    codex.memory("MEMORY.md", text);
    const auto items = codex.retriever().evidence("unrelated words", codex.project, 5, false);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].excerpt, "filler\nfiller\ndemo project decision\nfiller\nfiller");
}

TEST(MemorySessionRetriever, LeavesOutMemoryFilesThatGiveNoText) {
    const CodexHome codex;
    codex.memory("memory_summary.md", " \n\t\n");
    // \xFF and \xFE cannot occur in UTF-8, so the file is dropped as a whole although the query
    // word stands in it.
    codex.memory("MEMORY.md", "bad \xFF\xFE bytes parser");
    EXPECT_TRUE(codex.retriever().evidence("parser", codex.project, 5, false).empty());

    // A folder or a pipe in a memory file's place is not read, and the pipe is not waited on.
    const CodexHome special;
    fs::create_directories(special.home / "memories/memory_summary.md");
    ASSERT_EQ(::mkfifo((special.home / "memories/MEMORY.md").c_str(), 0600), 0);
    EXPECT_TRUE(special.retriever().evidence("parser", special.project, 5, false).empty());

    const CodexHome missing;
    // Absent folders mean an empty result, not an error, even when the session item is asked for.
    EXPECT_TRUE(missing.retriever().evidence("parser", missing.project, 5, true).empty());
}

TEST(MemorySessionRetriever, AMemoryFolderOnASecretBearingPathGivesNothing) {
    const TemporaryDirectory folder;
    folder.write("my-secrets/memories/MEMORY.md", "parser notes\n");
    // The folders are passed directly, because the home helper cannot place the memory folder
    // elsewhere. The file matches the query, so the empty result is due to its path alone.
    const MemorySessionRetriever retriever(folder.path() / "my-secrets/memories", folder.path() / "sessions",
                                           SecretRedactor(), KnowledgeExcerptSelector());
    EXPECT_TRUE(retriever.memoryEvidence("parser", 5).empty());
}

TEST(MemorySessionRetriever, AZeroLimitStillAddsTheSessionItem) {
    const CodexHome codex;
    codex.memory("MEMORY.md", "parser\n");
    codex.session("2026/03/01/rollout-a.jsonl", 15);
    // The limit governs memory items only: the matching memory file is dropped and the session
    // item remains.
    const auto items = codex.retriever().evidence("parser", codex.project, 0, true);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Recent Codex sessions");
    EXPECT_EQ(items[0].excerpt, "2026-03-01T09:15:00Z rollout-a.jsonl");
    EXPECT_EQ(items[0].source.label, "session metadata");
    // The item describes several logs at once, so its source is the sessions folder rather than a
    // single file.
    EXPECT_EQ(items[0].source.path, (codex.home / "sessions").string());
    EXPECT_EQ(items[0].source.trustTier, TrustTier::historicalSession);
    EXPECT_TRUE(items[0].stale);
    EXPECT_EQ(items[0].redactionStatus, RedactionStatus::clean);
    EXPECT_TRUE(codex.retriever().evidence("parser", codex.project, -1, false).empty());
}

TEST(MemorySessionRetriever, ListsOnlySessionLogsThatAreRegularFilesNewestFirst) {
    const CodexHome codex;
    codex.session("2026/03/01/older.jsonl", 1);
    codex.session("2026/03/02/newer.jsonl", 2);
    codex.session("2026/03/02/inside.jsonl/nested.jsonl", 3);
    // The entries to be ignored get later times than the valid logs. If one slipped through, it
    // would appear at the top of the list.
    codex.session(".archive/hidden-folder.jsonl", 50);
    codex.session(".hidden.jsonl", 51);
    codex.session("UPPER.JSONL", 52);
    codex.session("data.json", 53);
    const auto outside = codex.folder.write("elsewhere/target.jsonl", "{}\n");
    fs::create_symlink(outside, codex.home / "sessions/link.jsonl");
    ASSERT_EQ(::mkfifo((codex.home / "sessions/pipe.jsonl").c_str(), 0600), 0);

    const auto item = codex.retriever().recentSessionMetadataEvidence(8);
    // The time shown is the file's own: newer.jsonl lies under 2026/03/02 but is listed with 1
    // March. The folder inside.jsonl is searched for logs without being listed as one.
    EXPECT_EQ(sessionLines(item),
              (std::vector<std::string>{"2026-03-01T09:03:00Z nested.jsonl", "2026-03-01T09:02:00Z newer.jsonl",
                                        "2026-03-01T09:01:00Z older.jsonl"}));
    EXPECT_EQ(codex.retriever().recentSessionMetadataEvidence(0), std::nullopt);

    const CodexHome empty;
    empty.session("notes/readme.md");
    EXPECT_EQ(empty.retriever().recentSessionMetadataEvidence(8), std::nullopt);
}

TEST(MemorySessionRetriever, ConsidersTheFirst401LogsOfTheWalkAndListsTheNewestEight) {
    // Together with the two ties this makes 502 logs, more than the walk considers. Later numbers
    // are newer, so a log beyond the cut-off can be newer than some that are listed.
    const CodexHome codex;
    for (int index = 0; index < 500; ++index) {
        codex.session("2026/" + std::to_string(index % 7) + "/log-" + std::to_string(index) + ".jsonl", index);
    }
    // Two logs of the same moment keep the order in which the walk meets them.
    codex.session("2026/tie-a.jsonl", 1000);
    codex.session("2026/tie-b.jsonl", 1000);

    // The reference: the same tree listed by the standard library, which reads folders in the same order.
    std::vector<std::pair<std::string, fs::file_time_type>> walked;
    for (auto it = fs::recursive_directory_iterator(codex.home / "sessions"); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->is_regular_file() && it->path().extension() == ".jsonl") {
            walked.emplace_back(it->path().filename().string(), it->last_write_time());
            // Only matching logs count towards 401; folders passed on the way do not.
            if (walked.size() == 401) break;
        }
    }
    // The sort must be stable, or logs with equal times could lose the walk order that the
    // expectation relies on.
    std::stable_sort(walked.begin(), walked.end(),
                     [](const auto& left, const auto& right) { return left.second > right.second; });
    walked.resize(8);

    const auto lines = sessionLines(codex.retriever().recentSessionMetadataEvidence(8));
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The leading space separates time and name, so the whole name has to match and not just
        // its ending.
        EXPECT_TRUE(lines[index].ends_with(" " + walked[index].first)) << lines[index];
    }
}

TEST(MemorySessionRetriever, ShowsAnOddFileNameOnOneLine) {
    const CodexHome codex;
    codex.session("two\nlines.jsonl", 5);
    codex.session("token=abcdef0123456789.jsonl", 4);
    const auto item = codex.retriever().recentSessionMetadataEvidence(8);
    // A line feed in a name becomes "?", which keeps one log to one line. A name that looks like a
    // credential is masked, yet its log stays in the list with its time.
    EXPECT_EQ(sessionLines(item),
              (std::vector<std::string>{"2026-03-01T09:05:00Z two?lines.jsonl", "2026-03-01T09:04:00Z [REDACTED]"}));
    EXPECT_EQ(item->redactionStatus, RedactionStatus::redacted);
}
