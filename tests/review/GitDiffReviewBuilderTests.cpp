// The whole-task diff review report against real git: changed, staged, untracked and renamed paths, a
// repository without commits, and secret-bearing paths.
#include "review/GitDiffReviewBuilder.hpp"

#include "FixedClock.hpp"
#include "ReviewFixtures.hpp"
#include "ScratchGitRepository.hpp"
#include "StoppingProcessRunner.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"
#include "review/GitDiffPatchBuilder.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

GitDiffReviewBuilder reviewBuilder() {
    return GitDiffReviewBuilder(std::make_shared<ProcessRunner>(), SecretRedactor(),
                                std::make_shared<FixedClock>(reviewTime));
}

TEST(GitDiffReviewBuilder, ListsEachChangedPathOnceInOrderOfAppearance) {
    ScratchGitRepository repository;
    repository.write("tracked.txt", "one\n");
    repository.write("old name.txt", "rename me\n");
    repository.commitAll("first");
    repository.write("tracked.txt", "two\n");
    repository.git({"mv", "old name.txt", "new name.txt"});
    repository.write("config/.env.local", "KEY=1\n");
    repository.write("notes/untracked.md", "new\n");

    const auto task = Uuid::random();
    const auto report = reviewBuilder().build(task, repository.path()).value();
    EXPECT_EQ(report.taskID, task);
    EXPECT_EQ(report.createdAt, reviewTime);
    EXPECT_EQ(report.changedFiles,
              (std::vector<std::string>{"new name.txt", "tracked.txt", "config/.env.local", "notes/untracked.md"}));
    EXPECT_TRUE(contains(report.diffStat, "tracked.txt")) << report.diffStat;
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].file, "config/.env.local");
    EXPECT_EQ(report.findings[0].severity, "high");
    EXPECT_EQ(report.findings[0].message, GitDiffReviewBuilder::secretPathMessage);
    EXPECT_EQ(json::decode<DiffReviewReport>(json::encode(report)), report);

    const auto again = reviewBuilder().build(task, repository.path()).value();
    EXPECT_EQ(again.changedFiles, report.changedFiles);
    EXPECT_NE(again.id, report.id);
}

TEST(GitDiffReviewBuilder, FallsBackWithoutACommitAndNeverFails) {
    ScratchGitRepository repository;
    repository.write("Secret_Token_id_rsa.txt", "x\n");
    repository.write("a.txt", "a\n");
    const auto report = reviewBuilder().build(Uuid::random(), repository.path()).value();
    EXPECT_EQ(report.changedFiles, (std::vector<std::string>{"Secret_Token_id_rsa.txt", "a.txt"}));
    EXPECT_EQ(report.findings.size(), 1u);  // one finding however many fragments

    const TemporaryDirectory notARepository;
    const auto empty = reviewBuilder().build(Uuid::random(), notARepository.path()).value();
    EXPECT_TRUE(empty.changedFiles.empty());
    EXPECT_TRUE(empty.findings.empty());
    const auto missing = reviewBuilder().build(Uuid::random(), notARepository.path() / "gone").value();
    EXPECT_TRUE(missing.changedFiles.empty());
    EXPECT_EQ(missing.diffStat, "");
}

TEST(GitDiffReviewBuilder, ACommittedSourceListsTheBranchsCommittedChange) {
    ScratchGitRepository repository;
    repository.write("kept.txt", "kept\n");
    repository.write("changed.txt", "one\n");
    repository.commitAll("first");
    const auto base = trimmed(repository.git({"rev-parse", "HEAD"}));
    repository.git({"checkout", "-q", "-b", "feature"});
    repository.write("changed.txt", "two\n");
    repository.write("src/added.txt", "new\n");
    repository.commitAll("second");
    const auto head = trimmed(repository.git({"rev-parse", "HEAD"}));

    // Against HEAD the clean tree has nothing; the branch's committed change has both files.
    EXPECT_TRUE(reviewBuilder().build(Uuid::random(), repository.path()).value().changedFiles.empty());
    const DiffReviewSource committed{"main", base, head};
    const auto report = reviewBuilder().build(Uuid::random(), repository.path(), {}, committed).value();
    EXPECT_EQ(report.changedFiles, (std::vector<std::string>{"changed.txt", "src/added.txt"}));
    EXPECT_TRUE(contains(report.diffStat, "src/added.txt")) << report.diffStat;

    // A range git cannot read lists nothing of it, and never the working tree's diff in its stead.
    repository.write("kept.txt", "edited\n");
    const DiffReviewSource unknown{"main", std::string(40, 'a'), head};
    const auto failed = reviewBuilder().build(Uuid::random(), repository.path(), {}, unknown).value();
    EXPECT_EQ(failed.changedFiles, std::vector<std::string>{"kept.txt"}) << "from the status only";
    EXPECT_EQ(failed.diffStat, "");
}

TEST(GitDiffReviewBuilder, ANameWithControlCharactersOrInvalidBytesIsListedOnceWithItsPatch) {
    ScratchGitRepository repository;
    const std::string lineBreak = "line\nbreak.md";
    const std::string escape = "esc\x1b[31mred.md";
    const std::string reversed = "invoice\u202Egpj.md";
    repository.write(lineBreak, "one\n");
    repository.write(escape, "one\n");
    repository.commitAll("first");
    repository.write(lineBreak, "two\n");
    repository.write(escape, "two\n");
    repository.write(reversed, "new\n");
    repository.write("bad\xFF.md", "new\n");

    const auto report = reviewBuilder().build(Uuid::random(), repository.path()).value();
    // The name that is not UTF-8 is kept with U+FFFD in place of its invalid byte, so the report can be stored.
    EXPECT_EQ(report.changedFiles, (std::vector<std::string>{escape, lineBreak, "bad\uFFFD.md", reversed}));
    for (const auto& name : report.changedFiles) EXPECT_TRUE(isValidUtf8(name)) << name;
    EXPECT_TRUE(isValidUtf8(report.diffStat)) << report.diffStat;
    EXPECT_EQ(json::decode<DiffReviewReport>(json::parse(json::dump(json::encode(report)))), report);

    const GitDiffPatchBuilder patches(std::make_shared<ProcessRunner>());
    for (const auto& name : {escape, lineBreak, reversed}) {
        const auto patch = patches.build(repository.path(), name, 100);
        EXPECT_EQ(patch.message, "") << name;
        EXPECT_FALSE(patch.lines.empty()) << name;
    }
}

TEST(GitDiffReviewBuilder, ReadsPorcelainStatusPaths) {
    using namespace std::string_literals;
    EXPECT_EQ(GitDiffReviewBuilder::statusPaths(" M a.txt\0R  new\0old\0 C copy\0original\0?? sp ace\tx\0AB\0?? \0\0"s
                                                "?? line\nbreak\0"s),
              (std::vector<std::string>{"a.txt", "new", "copy", "sp ace\tx", "line\nbreak"}));
    EXPECT_TRUE(GitDiffReviewBuilder::statusPaths("").empty());
    // Output cut at the cap: the entry the cut ran through is left out with the marker.
    EXPECT_EQ(GitDiffReviewBuilder::statusPaths("?? a.txt\0?? b.t"s + std::string(ProcessResult::truncatedMarker)),
              std::vector<std::string>{"a.txt"});
}

TEST(GitDiffReviewBuilder, AStopGivesNoReport) {
    // Without a commit all five commands run: the two HEAD forms fail and the fallbacks run.
    ScratchGitRepository repository;
    repository.write("a.txt", "a\n");
    for (std::size_t stopAt = 0; stopAt <= 5; ++stopAt) {
        const auto stopping = std::make_shared<StoppingProcessRunner>(stopAt);
        const GitDiffReviewBuilder builder(stopping, SecretRedactor(), std::make_shared<FixedClock>(reviewTime));
        EXPECT_EQ(builder.build(Uuid::random(), repository.path(), stopping->token()), std::nullopt) << stopAt;
        EXPECT_EQ(stopping->commands().size(), stopAt);
    }
    const auto unstopped = std::make_shared<StoppingProcessRunner>(6);
    const GitDiffReviewBuilder builder(unstopped, SecretRedactor(), std::make_shared<FixedClock>(reviewTime));
    const auto report = builder.build(Uuid::random(), repository.path(), unstopped->token());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->changedFiles, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(unstopped->commands().size(), 5u);
}

}  // namespace
