// The worktree life cycle on real repositories with linked worktrees: creation and inspection, review,
// commit, merge and removal, with the refusals that keep the user's work safe.
#include "orchestration/CombinedDiffReviewBuilder.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "orchestration/WorktreeManager.hpp"

#include "foundation/Paths.hpp"

#include "TemporaryDirectory.hpp"
#include "WorktreeTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

class WorktreeLifecycleTest : public ::testing::Test {
protected:
    using Status = ManagedWorktreeStatus;

    void SetUp() override {
        repo.write("README.md", "hello\n");
        repo.commitAll("initial");
    }

    ManagedWorktree planned(AgentRole role = AgentRole::implementer) const {
        return manager.plan(taskID, role, repo.string());
    }

    ManagedWorktree created(AgentRole role = AgentRole::implementer) const {
        auto worktree = manager.create(planned(role));
        EXPECT_EQ(worktree.status, Status::ready) << worktree.message;
        return worktree;
    }

    /// A worktree with `file` written, reviewed (passed) and committed on its branch.
    ManagedWorktree committedWith(AgentRole role, const std::string& file, const std::string& contents) const {
        auto worktree = created(role);
        write(worktree, file, contents);
        worktree = manager.review(worktree);
        EXPECT_EQ(worktree.status, Status::reviewed) << worktree.message;
        worktree = manager.commitReviewed(worktree);
        EXPECT_EQ(worktree.status, Status::committed) << worktree.message;
        return worktree;
    }

    static void write(const ManagedWorktree& worktree, const std::string& file, const std::string& contents) {
        const auto path = std::filesystem::path(worktree.path) / file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << contents;
    }

    std::string excludeFile() const { return readFile(repo.path() / ".git" / "info" / "exclude"); }

    ScratchGitRepository repo;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    WorktreeLifecycleManager manager{runner, SecretRedactor()};
    Uuid taskID = Uuid::random();
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// ---- creation ----

TEST_F(WorktreeLifecycleTest, CreateAddsTheWorktreeAtHeadOnItsBranchAndKeepsTheMainTreeClean) {
    const auto head = headOf(repo.string());
    const auto worktree = created();
    const auto id8 = WorktreeManager::id8(taskID);
    EXPECT_EQ(worktree.branchName, "tolvarine/" + id8 + "/implementer");
    EXPECT_EQ(worktree.message, "Managed worktree created on " + worktree.branchName + ".");
    EXPECT_EQ(worktree.baseRevision, head);
    EXPECT_EQ(worktree.headRevision, head);
    EXPECT_EQ(headOf(worktree.path), head);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(worktree.path) / ".git"));
    ASSERT_TRUE(worktree.lastEvidence);
    EXPECT_EQ(worktree.lastEvidence->command, "/usr/bin/env git -C " + worktree.projectRoot + " worktree add -b " +
                                                  worktree.branchName + " " + worktree.path + " HEAD");

    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 4U);
    const std::vector<std::vector<std::string>> expected = {
        {"rev-parse", "--show-toplevel"},
        {"status", "--porcelain", "--untracked-files=normal"},
        {"rev-parse", "HEAD"},
        {"worktree", "add", "-b", worktree.branchName, worktree.path, "HEAD"}};
    for (std::size_t index = 0; index < calls.size(); ++index) {
        EXPECT_EQ(calls[index].executable, "/usr/bin/env");
        EXPECT_EQ(std::vector<std::string>(calls[index].arguments.begin() + 3, calls[index].arguments.end()),
                  expected[index]);
        EXPECT_EQ(calls[index].options.timeoutSeconds, index == 3 ? 60 : 30);
        EXPECT_EQ(calls[index].options.outputLimit, 12'000);
        EXPECT_FALSE(calls[index].workingDirectory);
    }

    // The managed folder is excluded once, so neither this worktree nor the next dirties the main tree.
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");
    created(AgentRole::reviewer);
    EXPECT_EQ(occurrences(excludeFile(), "/.build/tolvarine-worktrees/\n"), 1U);
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");
}

TEST_F(WorktreeLifecycleTest, CreateIsBlockedByUntrackedFilesButNotByIgnoredOnes) {
    repo.write(".gitignore", "*.log\n");
    repo.commitAll("ignore logs");
    repo.write("build.log", "ignored\n");
    EXPECT_EQ(created().status, Status::ready);

    repo.write("notes.txt", "untracked\n");
    const auto blocked = manager.create(planned(AgentRole::reviewer));
    EXPECT_EQ(blocked.status, ManagedWorktreeStatus::blocked);
    EXPECT_EQ(blocked.message,
              "Creation blocked because the main working tree is dirty; commit or stash it outside Tolvarine first.");
    ASSERT_TRUE(blocked.lastEvidence);
    EXPECT_NE(blocked.lastEvidence->summary.find("notes.txt"), std::string::npos);
    EXPECT_FALSE(pathExists(blocked.path));
}

TEST_F(WorktreeLifecycleTest, CreateNeverTakesAnExistingBranchOrFolder) {
    const auto head = headOf(repo.string());
    const auto record = planned();
    gitOutput(repo.string(), {"branch", record.branchName});
    const auto onBranch = manager.create(record);
    EXPECT_EQ(onBranch.status, Status::failed);
    EXPECT_EQ(onBranch.message, "Git worktree creation failed without forcing or deleting an existing branch.");
    EXPECT_EQ(gitOutput(repo.string(), {"rev-parse", record.branchName}), head + "\n");

    std::filesystem::create_directories(planned(AgentRole::planner).path);
    const auto onFolder = manager.create(planned(AgentRole::planner));
    EXPECT_EQ(onFolder.status, Status::failed);
    EXPECT_EQ(onFolder.message, "Worktree path already exists; inspect or remove it explicitly.");
    EXPECT_FALSE(onFolder.lastEvidence);
}

TEST_F(WorktreeLifecycleTest, CreateRefusesPathsOutsideTheManagedFolderBeforeAnyCommand) {
    const auto managed = repo.string() + "/.build/tolvarine-worktrees";
    for (const auto& path : {managed + "/a/b", repo.string() + "/elsewhere", managed + "/x/..",
                             std::string(".build/tolvarine-worktrees/relative")}) {
        auto record = planned();
        record.path = path;
        const auto outcome = manager.create(record);
        EXPECT_EQ(outcome.status, Status::failed) << path;
        EXPECT_EQ(outcome.message, "Worktree path is outside the managed .build/tolvarine-worktrees directory.");
    }
    auto otherRoot = planned();
    otherRoot.projectRoot = repo.string() + "/sub";
    EXPECT_EQ(manager.create(otherRoot).status, Status::failed);
    EXPECT_TRUE(runner->calls().empty());

    // The managed folder reached through a link is the same folder.
    TemporaryDirectory links;
    std::filesystem::create_directories(managed);
    std::filesystem::create_directory_symlink(managed, links.path() / "managed");
    auto linked = planned();
    linked.path = (links.path() / "managed" / "implementer-linked").string();
    EXPECT_TRUE(WorktreeLifecycleManager::scopedPathIsValid(linked));
}

TEST_F(WorktreeLifecycleTest, CreateRecordsALaunchFailureAsExitCode127) {
    const WorktreeLifecycleManager unlaunchable(std::make_shared<UnlaunchableRunner>(), SecretRedactor());
    const auto outcome = unlaunchable.create(planned());
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Selected project is not a usable git repository.");
    ASSERT_TRUE(outcome.lastEvidence);
    EXPECT_EQ(outcome.lastEvidence->exitCode, 127);
    EXPECT_EQ(outcome.lastEvidence->command, "git -C " + outcome.projectRoot + " rev-parse --show-toplevel");
    EXPECT_EQ(outcome.lastEvidence->summary, "No such file or directory");
}

TEST_F(WorktreeLifecycleTest, CreateInAProjectBelowTheTopLevelExcludesThatProjectsFolder) {
    repo.write("app/main.txt", "app\n");
    repo.commitAll("app");
    const auto worktree = manager.create(manager.plan(taskID, AgentRole::implementer, repo.string() + "/app"));
    EXPECT_EQ(worktree.status, Status::ready) << worktree.message;
    EXPECT_NE(excludeFile().find("/app/.build/tolvarine-worktrees/\n"), std::string::npos);
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");
}

TEST_F(WorktreeLifecycleTest, CreateInAProjectThatIsItselfALinkedWorktreeExcludesInTheSharedRepository) {
    TemporaryDirectory elsewhere;
    const auto checkout = (elsewhere.path() / "checkout").string();
    gitOutput(repo.path(), {"worktree", "add", "-q", "-b", "side", checkout});
    const auto worktree = manager.create(manager.plan(taskID, AgentRole::implementer, checkout));
    EXPECT_EQ(worktree.status, Status::ready) << worktree.message;
    // A linked worktree reads the exclude file of the repository it shares.
    EXPECT_NE(excludeFile().find("/.build/tolvarine-worktrees/\n"), std::string::npos);
    EXPECT_EQ(gitOutput(checkout, {"status", "--porcelain"}), "");
}

// ---- inspection ----

TEST_F(WorktreeLifecycleTest, InspectCountsChangesAndLeavesLaterStagesAsTheyAre) {
    auto worktree = created();
    write(worktree, "a.txt", "a\n");
    write(worktree, "b.txt", "b\n");
    write(worktree, "README.md", "changed\n");
    const auto changed = manager.inspect(worktree);
    EXPECT_EQ(changed.status, Status::changesPresent);
    EXPECT_EQ(changed.message, "3 changed file(s) require review.");
    EXPECT_EQ(changed.changedFiles, (std::vector<std::string>{"README.md", "a.txt", "b.txt"}));

    auto clean = created(AgentRole::reviewer);
    clean.status = Status::committed;
    const auto inspected = manager.inspect(clean);
    EXPECT_EQ(inspected.status, Status::committed);
    EXPECT_EQ(inspected.message, "Managed worktree is clean.");
    clean.status = Status::failed;
    EXPECT_EQ(manager.inspect(clean).status, Status::ready);
}

TEST_F(WorktreeLifecycleTest, InspectTreatsAFolderWithoutItsWorktreeMarkAsMissing) {
    auto worktree = created();
    const auto evidence = worktree.lastEvidence;
    std::filesystem::remove_all(worktree.path);
    const auto missing = manager.inspect(worktree);
    EXPECT_EQ(missing.status, Status::failed);
    EXPECT_EQ(missing.message, "Managed worktree path is missing.");
    EXPECT_EQ(missing.lastEvidence, evidence);
    worktree.status = Status::removed;
    EXPECT_EQ(manager.inspect(worktree).message, "Worktree was removed cleanly.");
    EXPECT_EQ(manager.inspect(worktree).status, Status::removed);

    // A plain folder at the path: git there would report the main tree's changes as the worktree's.
    repo.write("README.md", "main tree change\n");
    std::filesystem::create_directories(worktree.path);
    const auto calls = runner->calls().size();
    worktree.status = Status::ready;
    const auto unmarked = manager.inspect(worktree);
    EXPECT_EQ(unmarked.status, Status::failed);
    EXPECT_EQ(unmarked.message, "Managed worktree path is missing.");
    EXPECT_EQ(runner->calls().size(), calls);
}

// ---- review ----

TEST_F(WorktreeLifecycleTest, ReviewListsStatusPathsFirstThenCommittedOnesEachOnce) {
    auto worktree = created();
    write(worktree, "docs/guide.md", "guide\n");
    gitOutput(worktree.path, {"add", "-A"});
    gitOutput(worktree.path, {"commit", "-q", "-m", "guide"});
    write(worktree, "docs/guide.md", "guide, again\n");
    write(worktree, "notes.txt", "notes\n");
    const auto calls = runner->calls().size();
    const auto outcome = manager.review(worktree);
    EXPECT_EQ(outcome.status, Status::reviewed) << outcome.message;
    EXPECT_TRUE(outcome.reviewPassed);
    EXPECT_TRUE(outcome.reviewedAt);
    EXPECT_EQ(outcome.changedFiles, (std::vector<std::string>{"docs/guide.md", "notes.txt"}));
    EXPECT_EQ(outcome.message, "Review passed for 2 changed file(s); explicit commit is required before merge.");
    EXPECT_NE(outcome.diffSummary.find("guide.md"), std::string::npos);
    ASSERT_TRUE(outcome.lastEvidence);
    EXPECT_TRUE(outcome.lastEvidence->command.ends_with(" diff --check"));

    const auto all = runner->calls();
    ASSERT_EQ(all.size() - calls, 8U);
    EXPECT_TRUE(hasWords(all[calls].arguments, {"status", "--porcelain", "--untracked-files=all"}));
    EXPECT_TRUE(hasWords(all[calls + 1].arguments, {"diff", "--name-only", *worktree.baseRevision + "...HEAD"}));
}

TEST_F(WorktreeLifecycleTest, ReviewSeesASecretInsideANewFolder) {
    auto worktree = created();
    write(worktree, "config/.env.local", "KEY=1\n");
    write(worktree, "tools/TokenCache.txt", "x\n");
    write(worktree, "docs/ENV.md", "fine\n");
    const auto outcome = manager.review(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_FALSE(outcome.reviewPassed);
    EXPECT_EQ(outcome.message,
              "Review blocked because sensitive paths were changed: config/.env.local, tools/TokenCache.txt.");
}

TEST_F(WorktreeLifecycleTest, ReviewFailsOnWhitespaceInAStagedChangeWithThatChecksEvidence) {
    auto worktree = created();
    write(worktree, "spaces.txt", "trailing   \n");
    gitOutput(worktree.path, {"add", "spaces.txt"});
    const auto outcome = manager.review(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Review failed because git diff --check reported an issue.");
    ASSERT_TRUE(outcome.lastEvidence);
    EXPECT_TRUE(outcome.lastEvidence->command.ends_with(" diff --cached --check"));
}

TEST_F(WorktreeLifecycleTest, ReviewRefusesWhatItCannotTrust) {
    auto worktree = created();
    auto withoutBase = worktree;
    withoutBase.baseRevision = "";
    EXPECT_EQ(manager.review(withoutBase).message, "Cannot review without a recorded base revision.");

    const auto calls = runner->calls().size();
    auto optionLike = worktree;
    optionLike.baseRevision = "--output=" + repo.string() + "/written";
    const auto refused = manager.review(optionLike);
    EXPECT_EQ(refused.status, Status::failed);
    EXPECT_EQ(refused.message, WorktreeLifecycleManager::refusedOptionLikeTextMessage);
    EXPECT_EQ(runner->calls().size(), calls);

    auto unknownBase = worktree;
    unknownBase.baseRevision = "0123456789abcdef0123456789abcdef01234567";
    const auto uncollectable = manager.review(unknownBase);
    EXPECT_EQ(uncollectable.message, "Could not collect worktree review evidence.");
    ASSERT_TRUE(uncollectable.lastEvidence);
    EXPECT_TRUE(uncollectable.lastEvidence->command.ends_with(" status --porcelain --untracked-files=all"));

    std::filesystem::remove_all(worktree.path);
    EXPECT_EQ(manager.review(worktree).message, "Cannot review a missing worktree.");
}

TEST_F(WorktreeLifecycleTest, ReviewEvidenceCutAtItsCapIsNotCollectable) {
    auto worktree = created();
    worktree.changedFiles = {"earlier.txt"};
    // 600 names of about 40 bytes: the status listing passes its 12,000-byte cap.
    for (int index = 0; index < 600; ++index) {
        write(worktree, "generated/file-with-a-rather-long-name-" + std::to_string(index) + ".txt", "x\n");
    }
    const auto outcome = manager.review(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Could not collect worktree review evidence.");
    EXPECT_EQ(outcome.changedFiles, std::vector<std::string>{"earlier.txt"});
    EXPECT_FALSE(outcome.reviewPassed);

    // Inspection lists what it saw, never the runner's marker.
    const auto inspected = manager.inspect(worktree);
    for (const auto& path : inspected.changedFiles) EXPECT_EQ(path.find("truncated"), std::string::npos) << path;
}

// ---- commit ----

TEST_F(WorktreeLifecycleTest, CommitRecordsTheReviewedChangesOnTheWorktreeBranch) {
    const auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    EXPECT_EQ(worktree.headRevision, headOf(worktree.path));
    EXPECT_NE(worktree.headRevision, worktree.baseRevision);
    EXPECT_EQ(worktree.message, "Reviewed changes committed locally on " + worktree.branchName + ".");
    EXPECT_EQ(gitOutput(worktree.path, {"log", "-1", "--format=%s"}),
              "tolvarine: implementer " + WorktreeManager::id8(taskID) + "\n");
    ASSERT_TRUE(worktree.lastEvidence);
    EXPECT_NE(worktree.lastEvidence->command.find(" commit -m tolvarine: implementer "), std::string::npos);
    EXPECT_EQ(headOf(repo.string()), *worktree.baseRevision);
}

TEST_F(WorktreeLifecycleTest, CommitRefusesWithoutAPassedReviewChangesOrWithSensitivePaths) {
    auto worktree = created();
    const auto calls = runner->calls().size();
    EXPECT_EQ(manager.commitReviewed(worktree).message, "Commit blocked until the latest worktree review passes.");
    worktree.reviewPassed = true;
    EXPECT_EQ(manager.commitReviewed(worktree).message, "Commit blocked because the reviewed worktree has no changes.");
    worktree.changedFiles = {"src/a.txt", "config/.env.local"};
    EXPECT_EQ(manager.commitReviewed(worktree).message,
              "Commit blocked because reviewed changes include sensitive paths.");
    EXPECT_EQ(runner->calls().size(), calls);

    // Reverted after the review: nothing to commit, and nothing is undone.
    worktree.changedFiles = {"src/a.txt"};
    const auto empty = manager.commitReviewed(worktree);
    EXPECT_EQ(empty.status, Status::failed);
    EXPECT_EQ(empty.message, "Reviewed worktree commit failed; no force or cleanup was attempted.");
}

TEST_F(WorktreeLifecycleTest, CommitRefusesASecretThatAppearedAfterTheReview) {
    auto worktree = created();
    write(worktree, "feature.txt", "feature\n");
    worktree = manager.review(worktree);
    ASSERT_EQ(worktree.status, Status::reviewed) << worktree.message;
    write(worktree, "later/.env", "KEY=1\n");
    const auto outcome = manager.commitReviewed(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Commit blocked because reviewed changes include sensitive paths.");
    ASSERT_TRUE(outcome.lastEvidence);
    EXPECT_NE(outcome.lastEvidence->summary.find("later/.env"), std::string::npos);
    EXPECT_EQ(headOf(worktree.path), *worktree.baseRevision);
    EXPECT_EQ(gitOutput(worktree.path, {"diff", "--cached", "--name-only"}), "");
}

TEST_F(WorktreeLifecycleTest, CommitNeverStagesTheMainTreeThroughAFolderThatIsNoWorktree) {
    auto worktree = planned();
    std::filesystem::create_directories(worktree.path);
    worktree.reviewPassed = true;
    worktree.changedFiles = {"README.md"};
    repo.write("README.md", "the user's own edit\n");
    const auto head = headOf(repo.string());
    const auto outcome = manager.commitReviewed(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Could not stage the reviewed worktree changes.");
    EXPECT_EQ(headOf(repo.string()), head);
    EXPECT_EQ(gitOutput(repo.string(), {"diff", "--cached", "--name-only"}), "");
}

// ---- merge ----

TEST_F(WorktreeLifecycleTest, MergeBringsTheCommittedBranchIntoTheMainTree) {
    const auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    const auto merged = manager.merge(worktree);
    EXPECT_EQ(merged.status, ManagedWorktreeStatus::merged) << merged.message;
    EXPECT_EQ(merged.message, "Reviewed branch merged locally; run the combined diff review before closeout.");
    EXPECT_TRUE(merged.mergedAt);
    EXPECT_EQ(merged.headRevision, headOf(repo.string()));
    EXPECT_TRUE(pathExists(repo.path() / "feature.txt"));
    // A merge commit: two parents.
    EXPECT_EQ(gitOutput(repo.string(), {"rev-list", "--parents", "-n", "1", "HEAD"}).size(), 3 * 41U);
    ASSERT_TRUE(merged.lastEvidence);
    EXPECT_NE(merged.lastEvidence->command.find(" merge --no-ff --no-edit " + worktree.branchName), std::string::npos);

    // What the workbench runs next: the combined review from the worktree's base.
    const auto combined =
        CombinedDiffReviewBuilder(runner, SecretRedactor()).build(taskID, merged.projectRoot, *merged.baseRevision);
    EXPECT_TRUE(combined.passed) << (combined.findings.empty() ? "" : combined.findings.front());
    EXPECT_EQ(combined.changedFiles, std::vector<std::string>{"feature.txt"});
    EXPECT_EQ(combined.headRevision, *merged.headRevision);
}

TEST_F(WorktreeLifecycleTest, MergeRefusesUncommittedRecordsAndDirtyTrees) {
    auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    auto notCommitted = worktree;
    notCommitted.status = Status::reviewed;
    EXPECT_EQ(manager.merge(notCommitted).message, "Merge blocked until reviewed changes are explicitly committed.");
    auto optionLike = worktree;
    optionLike.branchName = "--orphan";
    EXPECT_EQ(manager.merge(optionLike).message, WorktreeLifecycleManager::refusedOptionLikeTextMessage);

    repo.write("scratch.txt", "untracked in the main tree\n");
    const auto head = headOf(repo.string());
    const auto dirtyMain = manager.merge(worktree);
    EXPECT_EQ(dirtyMain.status, Status::blocked);
    EXPECT_EQ(dirtyMain.message, "Merge blocked because the main working tree is dirty.");
    EXPECT_EQ(headOf(repo.string()), head);
    std::filesystem::remove(repo.path() / "scratch.txt");

    write(worktree, "late.txt", "after the commit\n");
    const auto dirtyWorktree = manager.merge(worktree);
    EXPECT_EQ(dirtyWorktree.status, Status::failed);
    EXPECT_EQ(dirtyWorktree.message, "Merge blocked because the managed worktree is not clean.");
}

TEST_F(WorktreeLifecycleTest, MergePreviewStopsAConflictBeforeTheMainTreeIsTouched) {
    const auto worktree = committedWith(AgentRole::implementer, "README.md", "from the worktree\n");
    repo.write("README.md", "from the main tree\n");
    repo.commitAll("main edit");
    const auto head = headOf(repo.string());
    const auto outcome = manager.merge(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Merge preview found conflicts; the main working tree was not changed.");
    EXPECT_EQ(headOf(repo.string()), head);
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");
    const auto calls = runner->calls();
    EXPECT_EQ(calls.back().options.outputLimit, 40'000);
    EXPECT_EQ(calls.back().options.timeoutSeconds, 60);
}

TEST_F(WorktreeLifecycleTest, AMergeKilledAtItsTimeOutIsAbortedAndNeverMerged) {
    auto altering = std::make_shared<AlteringRunner>();
    altering->alterOptions = [](const std::vector<std::string>& arguments, ProcessRunOptions& options) {
        if (hasWords(arguments, {"merge", "--no-ff"})) options.timeoutSeconds = 1;
    };
    const WorktreeLifecycleManager impatient(altering, SecretRedactor());
    const auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    repo.write(".git/hooks/pre-merge-commit", "#!/bin/sh\nsleep 60\n");
    std::filesystem::permissions(repo.path() / ".git/hooks/pre-merge-commit", std::filesystem::perms::owner_all);
    const auto head = headOf(repo.string());

    const auto outcome = impatient.merge(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_TRUE(outcome.message.starts_with("Git merge failed; ")) << outcome.message;
    EXPECT_FALSE(outcome.mergedAt);
    ASSERT_TRUE(outcome.lastEvidence && outcome.lastEvidence->exitCode);
    EXPECT_NE(*outcome.lastEvidence->exitCode, 0);
    EXPECT_EQ(headOf(repo.string()), head);
}

TEST_F(WorktreeLifecycleTest, AMergeThatExitedZeroAfterItsTimeOutStillFails) {
    auto altering = std::make_shared<AlteringRunner>();
    bool merging = false;
    altering->alterOptions = [&merging](const std::vector<std::string>& arguments, ProcessRunOptions&) {
        merging = hasWords(arguments, {"merge", "--no-ff"});
    };
    altering->alterResult = [&merging](ProcessResult& result) {
        if (merging) result.timedOut = true;
    };
    const WorktreeLifecycleManager impatient(altering, SecretRedactor());
    const auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    const auto outcome = impatient.merge(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    ASSERT_TRUE(outcome.lastEvidence);
    EXPECT_EQ(outcome.lastEvidence->exitCode, SIGTERM);
    EXPECT_EQ(outcome.message,
              "Git merge failed; automatic merge abort also failed and the repository needs manual "
              "attention. No force or reset was used.");
}

TEST_F(WorktreeLifecycleTest, MergesIntoOneProjectRunOneAtATime) {
    std::vector<ManagedWorktree> worktrees;
    const std::vector<AgentRole> roles = {AgentRole::implementer, AgentRole::reviewer, AgentRole::planner,
                                          AgentRole::docsChecker};
    for (const auto role : roles) {
        worktrees.push_back(committedWith(role, enumString(role) + ".txt", "work\n"));
    }
    std::vector<ManagedWorktree> outcomes(worktrees.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < worktrees.size(); ++index) {
            threads.emplace_back([&, index] { outcomes[index] = manager.merge(worktrees[index]); });
        }
    }
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.status, ManagedWorktreeStatus::merged) << outcome.message;
    for (const auto role : roles) EXPECT_TRUE(pathExists(repo.path() / (enumString(role) + ".txt")));
}

// ---- removal ----

TEST_F(WorktreeLifecycleTest, RemoveTakesACleanWorktreeAndKeepsItsBranch) {
    const auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    const auto removedRecord = manager.remove(worktree);
    EXPECT_EQ(removedRecord.status, Status::removed) << removedRecord.message;
    EXPECT_EQ(removedRecord.message, "Worktree removed cleanly; branch " + worktree.branchName + " was retained.");
    EXPECT_TRUE(removedRecord.removedAt);
    EXPECT_FALSE(pathExists(worktree.path));
    EXPECT_EQ(headOf(repo.string()), *worktree.baseRevision);
    EXPECT_FALSE(gitOutput(repo.string(), {"branch", "--list", worktree.branchName}).empty());

    // Gone already: removed again, the earlier evidence kept.
    const auto again = manager.remove(removedRecord);
    EXPECT_EQ(again.message, "Managed worktree path is already absent; the branch was not deleted.");
    EXPECT_EQ(again.lastEvidence, removedRecord.lastEvidence);
}

TEST_F(WorktreeLifecycleTest, RemoveRefusesUncommittedWorkAndPathsOutsideTheManagedFolder) {
    auto worktree = created();
    write(worktree, "unsaved.txt", "work\n");
    const auto blockedRemoval = manager.remove(worktree);
    EXPECT_EQ(blockedRemoval.status, Status::removalBlocked);
    EXPECT_EQ(blockedRemoval.message, "Removal blocked because the worktree contains uncommitted changes.");
    EXPECT_TRUE(pathExists(std::filesystem::path(worktree.path) / "unsaved.txt"));

    const auto calls = runner->calls().size();
    for (const auto& path : {repo.string() + "/inside-root", worktree.path + "/deeper", worktree.path + "/.."}) {
        auto outside = worktree;
        outside.path = path;
        const auto outcome = manager.remove(outside);
        EXPECT_EQ(outcome.status, Status::failed) << path;
        EXPECT_EQ(outcome.message, "Removal blocked because the path is outside the managed worktree directory.");
    }
    EXPECT_EQ(runner->calls().size(), calls);
}

}  // namespace
