/*
 * Runs the long-term context retriever against real files in a temporary folder and checks which
 * governance documents and history files become evidence, in what order, and how their text is cut
 * or redacted. A test lays out a workspace, writes files into it, stamps modification times where
 * the order depends on them, and then queries a retriever built on those folders. Governance comes
 * from the project, a shared sibling folder and configured roots, while history comes from the
 * memories and automations folders of a Codex home. Stamping has to follow writing, because a
 * later write would renew the file time.
 */
#include "TemporaryDirectory.hpp"
#include "evidence/LongTermContextRetriever.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include "EvidenceTitles.hpp"

#include <chrono>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

using test::titles;

// A project folder with a sibling shared-governance folder, and a Codex home of the test's own.
struct Workspace {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    TemporaryDirectory folder;
    fs::path workspace = folder.path() / "workspace";
    fs::path project = workspace / "demo";
    fs::path codex = folder.path() / "codex";

    // The argument replaces the default project path, so a test can choose both the project name
    // and the folders above it. Only the project folder is created here; the Codex home appears
    // once a test writes into it.
    explicit Workspace(std::string_view projectPath = "workspace/demo") : project(folder.path() / projectPath) {
        fs::create_directories(project);
    }

    // Takes a full path and turns it back into one relative to the temporary folder, which is the
    // form the folder's own write is given throughout these tests.
    fs::path write(const fs::path& path, std::string_view text) const {
        return folder.write(path.lexically_relative(folder.path()).string(), text);
    }

    // Builds a new retriever on each call, so nothing held by an earlier object can hide files
    // written in between.
    LongTermContextRetriever retriever(std::vector<fs::path> configured = {}) const {
        return LongTermContextRetriever(codex / "memories", codex / "sessions", codex / "automations",
                                        std::move(configured), SecretRedactor(), KnowledgeExcerptSelector());
    }
};

// Counts minutes from the start of 1 January 2026 UTC, so 10 means 00:10. Fixed moments keep the
// recency order independent of how fast the test writes its files.
void setModified(const fs::path& file, int minutes) {
    using namespace std::chrono;
    const sys_seconds moment = sys_days{year{2026} / 1 / 1} + std::chrono::minutes{minutes};
    fs::last_write_time(file, file_clock::from_sys(moment));
}

// Spelled as UTF-8 bytes, three for each of the five characters, so the folder name does not
// depend on the encoding in which the source is read.
const std::string sibling = "\xE5\x90\x84\xE9\xA1\xB9\xE7\x9B\xAE\xE5\x85\xAC\xE5\x85\xB1";  // 各项目公共

}  // namespace

TEST(LongTermContextRetriever, FindsGovernanceBesideInAndBeyondTheProject) {
    const Workspace space;
    const auto shared = space.write(space.workspace / sibling / "AGENTS.md", "Shared rules for every project.");
    space.write(space.project / "AGENTS.md", "Project rules.");
    space.write(space.project / "docs/CHANGELOG.md", "## 1.0\nFirst release.");
    space.write(space.folder.path() / "configured/CODING_RULES.md", "Configured coding rules.");
    const auto configured = space.folder.path() / "configured";

    // Four configured roots shrink to one new entry: the missing folder is dropped, the project
    // written with a trailing "." is recognised as the project itself, and the second mention of
    // the configured folder is a duplicate. The shared sibling leads although nobody configured
    // it.
    const auto retriever =
        space.retriever({space.folder.path() / "missing", configured, space.project / "." / "", configured});
    EXPECT_EQ(retriever.effectiveSharedGovernanceRoots(space.project),
              (std::vector<fs::path>{space.workspace / sibling, space.project, configured}));

    // None of the files mentions the query words, yet all four are returned, so governance does
    // not depend on a match. The order follows the roots, and titles start with the root's own
    // folder name.
    const auto items = retriever.governanceEvidence("release notes", space.project, 10);
    EXPECT_EQ(titles(items),
              (std::vector<std::string>{
                  "Workspace governance: " + sibling + "/AGENTS.md", "Workspace governance: demo/AGENTS.md",
                  "Workspace governance: demo/docs/CHANGELOG.md", "Workspace governance: configured/CODING_RULES.md"}));
    EXPECT_EQ(items[0].excerpt, "Shared rules for every project.");
    EXPECT_EQ(items[0].source.path, shared.string());
    EXPECT_EQ(items[0].source.label, "long-term context");
    EXPECT_EQ(items[0].source.trustTier, TrustTier::governedDocumentation);
    EXPECT_FALSE(items[0].stale);
    EXPECT_EQ(items[0].redactionStatus, RedactionStatus::clean);
    // The excerpt has 31 characters, and 31 / 4 rounds down to 7. Counting graphemes rather than
    // bytes keeps the estimate comparable for text outside ASCII.
    EXPECT_EQ(items[0].tokenEstimate, static_cast<std::int64_t>(graphemeCount(items[0].excerpt) / 4));

    // The limit cuts the list from the end, so shared rules win over the project's own when room
    // is short. Zero and negative limits both give an empty list.
    EXPECT_EQ(titles(retriever.governanceEvidence("release notes", space.project, 2)),
              (std::vector<std::string>{"Workspace governance: " + sibling + "/AGENTS.md",
                                        "Workspace governance: demo/AGENTS.md"}));
    EXPECT_TRUE(retriever.governanceEvidence("release notes", space.project, 0).empty());
    EXPECT_TRUE(retriever.governanceEvidence("release notes", space.project, -4).empty());
}

TEST(LongTermContextRetriever, ReadsOnlyGovernanceFilesThatAreTextFiles) {
    const Workspace space;
    // Each of these four names would be governance if it were a readable text file. A folder
    // stands in place of the first, and the second holds a byte pair that is invalid UTF-8, since
    // \xC3 needs a continuation byte and \x28 is not one.
    fs::create_directories(space.project / "AGENTS.md");
    space.write(space.project / "PROJECT_CONTEXT.md", "bad \xC3\x28 bytes");
    // Opening a pipe for reading normally blocks until a writer appears, so a retriever that did
    // not check the file type first could hang here instead of failing.
    ASSERT_EQ(::mkfifo((space.project / "CODING_RULES.md").c_str(), 0600), 0);
    space.write(space.project / "TASK_TEMPLATE.md", " \n \n");
    EXPECT_TRUE(space.retriever().governanceEvidence("anything", space.project, 10).empty());

    // A file that holds nothing but a credential still says that something was there.
    space.write(space.project / "docs/technical-solution.md", "api_key=sk-abcdefghijklmnopqrstuvwx");
    const auto items = space.retriever().governanceEvidence("anything", space.project, 10);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].excerpt, "[REDACTED]");
    EXPECT_EQ(items[0].redactionStatus, RedactionStatus::redacted);
}

TEST(LongTermContextRetriever, CutsGovernanceToItsFallbackLinesAndLimit) {
    const Workspace space;
    std::string text;
    for (int line = 1; line <= 40; ++line) text += "rule " + std::to_string(line) + "\n";
    space.write(space.project / "AGENTS.md", text);
    // No line contains the query word, so the excerpt falls back to the top of the file. Of the 40
    // lines it keeps the first 28, hence "rule 28" at the end.
    const auto items = space.retriever().governanceEvidence("zzz", space.project, 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].excerpt.starts_with("rule 1\nrule 2\n"));
    EXPECT_TRUE(items[0].excerpt.ends_with("\nrule 28"));

    // One long line stays within the line count but not the length limit: 1600 of the 2000
    // characters remain. The marker is added on top of them, so the whole excerpt is 20 characters
    // longer than the limit.
    space.write(space.project / "AGENTS.md", std::string(2000, 'a'));
    EXPECT_EQ(space.retriever().governanceEvidence("zzz", space.project, 1)[0].excerpt,
              std::string(1600, 'a') + "\n[excerpt truncated]");
}

TEST(LongTermContextRetriever, AProjectKeptUnderASecretLookingFolderStillGetsItsGovernance) {
    // Both parent names contain a word that marks a path as secret-bearing. They lie above the
    // project root, so they must not count against the files inside it.
    for (const auto* path : {"secret-santa/demo", "tokenizers/demo"}) {
        const Workspace space(path);
        space.write(space.project / "AGENTS.md", "Project rules.");
        EXPECT_EQ(titles(space.retriever().governanceEvidence("rules", space.project, 5)),
                  std::vector<std::string>{"Workspace governance: demo/AGENTS.md"})
            << path;
    }
}

TEST(LongTermContextRetriever, NeverFollowsALinkBelowAGovernanceFolder) {
    const Workspace space;
    const auto outside = space.write(space.folder.path() / "private/notes.md", "private rules");
    // The folder itself may be a link; a name below it that is one, or that lies in a linked folder, is
    // not read.
    fs::create_symlink(outside, space.project / "AGENTS.md");
    // The linked folder will hold a CHANGELOG.md, which counts as governance under docs. Only the
    // link on the way to it keeps it out.
    fs::create_directory_symlink(outside.parent_path(), space.project / "docs");
    space.write(space.folder.path() / "private/CHANGELOG.md", "private changes");
    fs::create_directory_symlink(space.project, space.folder.path() / "linked-project");
    space.write(space.project / "CODING_RULES.md", "Coding rules.");

    // The title shows the link's name, not "demo", so the root is named as the caller gave it
    // rather than by its target.
    EXPECT_EQ(titles(space.retriever().governanceEvidence("rules", space.folder.path() / "linked-project", 5)),
              std::vector<std::string>{"Workspace governance: linked-project/CODING_RULES.md"});
}

TEST(LongTermContextRetriever, RanksHistoryByMatchThenRecency) {
    // A one-letter project name adds no search term, which leaves the query alone to decide the
    // scores.
    const Workspace space("workspace/x");
    const auto memories = space.codex / "memories";
    // With the terms "abc" and "xyz": two terms once each score 59, one term four times 43.
    const auto twoTerms = space.write(memories / "rollout_summaries/2026/two.md", "notes on abc and xyz");
    const auto oneTerm =
        space.write(space.codex / "automations/nightly/memory.md", "abc abc abc abc abc abc abc abc abc abc");
    const auto older = space.write(memories / "memory_summary.md", "abc then xyz");
    // The file with a single term is made the newest on purpose. It still comes last, because
    // recency only decides between equal scores: minute 10 beats minute 5 for the two files that
    // hold both terms.
    setModified(twoTerms, 10);
    setModified(older, 5);
    setModified(oneTerm, 20);

    const auto items = space.retriever().historicalEvidence("abc xyz", space.project, 5);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"Historical conversation summary: two.md",
                                                       "Historical conversation summary: memory_summary.md",
                                                       "Historical conversation summary: memory.md"}));
    EXPECT_EQ(items[0].excerpt, "notes on abc and xyz");
    EXPECT_EQ(items[0].source.path, twoTerms.string());
    EXPECT_EQ(items[0].source.label, "long-term context");
    EXPECT_EQ(items[0].source.trustTier, TrustTier::historicalSession);
    EXPECT_TRUE(items[0].stale);

    EXPECT_EQ(space.retriever().historicalEvidence("abc xyz", space.project, 1).size(), 1u);
    EXPECT_TRUE(space.retriever().historicalEvidence("abc xyz", space.project, 0).empty());
    // Stop words and single letters, in a folder whose name gives no term either: nothing to match.
    EXPECT_TRUE(space.retriever().historicalEvidence("the a and with", space.project, 5).empty());
}

TEST(LongTermContextRetriever, AMatchedFileWithoutAnExcerptIsNotReplaced) {
    const Workspace space("workspace/x");
    const auto memories = space.codex / "memories";
    // Blank lines, matched through its name only; the newest of the two best.
    const auto blank = space.write(memories / "rollout_summaries/abc-xyz.md", "\n\n\n");
    const auto matched = space.write(memories / "rollout_summaries/matched.md", "abc xyz");
    const auto third = space.write(memories / "rollout_summaries/third.md", "abc");
    setModified(blank, 30);
    setModified(matched, 20);
    setModified(third, 10);

    // The limit picks the two best files before their text is turned into excerpts. The blank one
    // takes a place and yields nothing, so one item comes back and the third file does not move
    // up.
    const auto items = space.retriever().historicalEvidence("abc xyz", space.project, 2);
    EXPECT_EQ(titles(items), std::vector<std::string>{"Historical conversation summary: matched.md"});
}

TEST(LongTermContextRetriever, ChoosesHistoryCandidatesByTheirNames) {
    const Workspace space("workspace/x");
    const auto memories = space.codex / "memories";
    space.write(memories / "MEMORY.md", "abc");
    space.write(memories / "rollout_summaries/run.JSONL", "abc");
    space.write(memories / "rollout_summaries/run.json", "abc");
    space.write(memories / "rollout_summaries/.hidden.md", "abc");
    space.write(memories / "rollout_summaries/.cache/inner.md", "abc");
    space.write(memories / "rollout_summaries/token-notes.md", "abc");
    space.write(space.codex / "automations/job/Memory.md", "abc");
    space.write(space.codex / "automations/job/memory.md", "abc");
    fs::create_symlink(memories / "MEMORY.md", memories / "rollout_summaries/linked.md");

    std::vector<std::string> names;
    // Paths are compared relative to the Codex home, since the temporary folder's name is not
    // known in advance.
    for (const auto& file : space.retriever().historyCandidateFiles()) {
        names.push_back(file.lexically_relative(space.codex).string());
    }
    // MEMORY.md must come first, so it stays out of the sort. The order of the others is not part
    // of the check.
    std::sort(names.begin() + 1, names.end());
    // The extension is compared without regard to case, which admits run.JSONL, but .json is not
    // accepted. Hidden files, hidden folders, links and the capitalised Memory.md are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"memories/MEMORY.md", "automations/job/memory.md",
                                               "memories/rollout_summaries/run.JSONL",
                                               "memories/rollout_summaries/token-notes.md"}));
    // A secret-bearing name is a candidate but never read.
    const auto items = space.retriever().historicalEvidence("abc", space.project, 10);
    EXPECT_EQ(items.size(), 3u);
    for (const auto& item : items) EXPECT_FALSE(contains(item.title, "token")) << item.title;
}
