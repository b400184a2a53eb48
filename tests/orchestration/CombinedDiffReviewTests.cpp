// The combined review of a project since a baseline, on real repositories: the thirteen commands, the
// changed files, the findings in their fixed order, and the reports that must not pass.
#include "orchestration/CombinedDiffReviewBuilder.hpp"

#include "WorktreeTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Each test starts from a fresh repository with one commit, whose revision is kept as the
// baseline, and brings it into the state it needs with commits, staged edits or untracked files.
// Only then does it call build, which runs real git commands through a runner that records them,
// and the report is compared with literal values. The recorded calls show what the report does
// not: time-outs, output caps and whether git was started at all.
class CombinedDiffReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo.write("README.md", "hello\n");
        repo.commitAll("initial");
        // Read straight after the first commit, so whatever a test commits later falls in the
        // range base..HEAD.
        base = headOf(repo.string());
    }

    CombinedDiffReviewReport build(const std::string& baseline) const {
        return builder.build(taskID, repo.string(), baseline);
    }

    ScratchGitRepository repo;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    // Must stay below runner: members are initialised in declaration order, and the builder is
    // handed that pointer.
    CombinedDiffReviewBuilder builder{runner, SecretRedactor()};
    Uuid taskID = Uuid::random();
    std::string base;
};

TEST_F(CombinedDiffReviewTest, ABaselineAtHeadWithACleanTreePassesWithThirteenEvidences) {
    const auto report = build(base);
    EXPECT_TRUE(report.passed);
    EXPECT_TRUE(report.findings.empty());
    EXPECT_TRUE(report.changedFiles.empty());
    EXPECT_EQ(report.diffStat, "");
    EXPECT_EQ(report.baseRevision, base);
    EXPECT_EQ(report.headRevision, base);
    EXPECT_EQ(report.projectPath, repo.string());
    ASSERT_EQ(report.commands.size(), 13U);
    // The suffix ^{commit} makes git accept only a name that leads to a commit, and
    // --end-of-options keeps a name with a leading dash from being read as an option.
    EXPECT_EQ(report.commands[0].command,
              "/usr/bin/env git -C " + repo.string() + " rev-parse --verify --end-of-options " + base + "^{commit}");
    EXPECT_EQ(report.commands[2].command,
              "/usr/bin/env git -C " + repo.string() + " diff --name-only --end-of-options " + base + "..HEAD");
    EXPECT_EQ(report.commands[12].command, "/usr/bin/env git -C " + repo.string() + " status --short --branch");
    for (const auto& call : runner->calls()) {
        EXPECT_EQ(call.options.timeoutSeconds, 30);
        EXPECT_EQ(call.options.outputLimit, 24'000);
        // The folder travels in the -C argument, so no working directory is set.
        EXPECT_FALSE(call.workingDirectory);
    }
}

TEST_F(CombinedDiffReviewTest, ABaselineThatDoesNotResolveGivesTheUnresolvedReport) {
    // An empty name, an unknown one, and one that git can resolve but only to a tree, which
    // ^{commit} rejects.
    for (const auto& baseline : {std::string(), std::string("no-such-branch"), std::string("HEAD^{tree}")}) {
        const auto report = build(baseline);
        EXPECT_FALSE(report.passed) << baseline;
        EXPECT_EQ(report.findings, std::vector<std::string>{std::string(CombinedDiffReviewBuilder::unresolvedFinding)});
        // Two commands instead of thirteen: no diff is taken without a resolved baseline.
        EXPECT_EQ(report.commands.size(), 2U);
        EXPECT_EQ(report.baseRevision, baseline);
        EXPECT_EQ(report.headRevision, "");
    }

    // Read by git as an option ("--output=" would have the diffs write a file): never run.
    const auto calls = runner->calls().size();
    const auto optionLike = build("--output=" + repo.string() + "/written");
    EXPECT_FALSE(optionLike.passed);
    EXPECT_TRUE(optionLike.commands.empty());
    EXPECT_EQ(runner->calls().size(), calls);

    // When nothing can be launched, the evidence carries 127 and its command text begins at git,
    // without the /usr/bin/env seen for commands that ran.
    const CombinedDiffReviewBuilder unlaunchable(std::make_shared<UnlaunchableRunner>(), SecretRedactor());
    const auto report = unlaunchable.build(taskID, repo.string(), base);
    ASSERT_EQ(report.commands.size(), 2U);
    EXPECT_EQ(report.commands[0].exitCode, 127);
    EXPECT_EQ(report.commands[0].command,
              "git -C " + repo.string() + " rev-parse --verify --end-of-options " + base + "^{commit}");
}

TEST_F(CombinedDiffReviewTest, FindingsComeInTheirFixedOrder) {
    repo.write("db/migrations/001.sql", "create table t;\n");
    repo.write("Config/Secrets.plist", "x\n");
    repo.write("web/package-lock.json", "{}\n");
    repo.write("Migrations/002.sql", "not a migration folder by its case\n");
    repo.commitAll("work");
    // The only line here with trailing whitespace, so the whitespace finding shows that staged
    // edits are checked and not just commits.
    repo.write("README.md", "hello\nstaged with trailing space \n");
    repo.git({"add", "README.md"});
    repo.write("new.txt", "untracked\n");
    const auto report = build(base);
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.findings, (std::vector<std::string>{
                                   "Combined diff contains whitespace or patch integrity errors.",
                                   "Combined diff touches blocked sensitive paths: Config/Secrets.plist.",
                                   "Combined diff includes a migration; runtime compatibility needs explicit review.",
                                   "Combined diff changes dependency or package configuration.",
                                   "Combined review includes uncommitted or untracked working-tree changes."}));
    // Not one sorted list: the four committed paths come first in byte order, capitals before
    // small letters, then the staged file, then the untracked one.
    EXPECT_EQ(report.changedFiles,
              (std::vector<std::string>{"Config/Secrets.plist", "Migrations/002.sql", "db/migrations/001.sql",
                                        "web/package-lock.json", "README.md", "new.txt"}));
    EXPECT_NE(report.diffStat.find("package-lock.json"), std::string::npos);
}

TEST_F(CombinedDiffReviewTest, AListingCutAtItsCapMakesTheReportIncomplete) {
    // About 1,000 untracked names of 40 bytes: the porcelain status passes its 24,000-byte cap.
    for (int index = 0; index < 1'000; ++index) {
        repo.write("untracked-file-with-a-long-name-" + std::to_string(index) + ".txt", "x\n");
    }
    const auto report = build(base);
    EXPECT_FALSE(report.passed);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings.back(), CombinedDiffReviewBuilder::incompleteFinding);
    EXPECT_FALSE(report.changedFiles.empty());
    for (const auto& path : report.changedFiles) {
        // A cut can fall inside a name. Requiring both prefix and suffix makes a half name fail
        // here.
        EXPECT_TRUE(path.starts_with("untracked-file-with-a-long-name-") && path.ends_with(".txt")) << path;
    }
}

}  // namespace
