// The worktree life cycle on real repositories with linked worktrees: creation and inspection, review,
// commit, merge and removal, with the refusals that keep the user's work safe.
#include "orchestration/CombinedDiffReviewBuilder.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "orchestration/WorktreeManager.hpp"

#include "foundation/Paths.hpp"

#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"
#include "WorktreeTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Each test gets its own repository, task id and recording runner. The manager sends its git
// commands through that runner, while helpers such as gitOutput and headOf run git on their own.
// That split is why runner->calls() counts exactly what the manager did, and why a test can
// compare the count before and after a call to prove that no command ran.
class WorktreeLifecycleTest : public ::testing::Test {
protected:
    using Status = ManagedWorktreeStatus;

    // Creation reads `rev-parse HEAD` and adds the worktree at HEAD, so the repository needs one
    // commit before any test starts. The tree must also be clean, because creation refuses a dirty
    // one.
    void SetUp() override {
        repo.write("README.md", "hello\n");
        repo.commitAll("initial");
    }

    // Planning only fills in a record: it runs no command and makes no folder. Within one test the
    // same role gives the same path, so a test that wants a second worktree has to pass another
    // role.
    ManagedWorktree planned(AgentRole role = AgentRole::implementer) const {
        return manager.plan(taskID, role, repo.string());
    }

    // EXPECT lets the test go on after a failed creation, with the manager's message in the
    // output. A caller that depends on the folder then fails at its own checks.
    ManagedWorktree created(AgentRole role = AgentRole::implementer) const {
        auto worktree = manager.create(planned(role));
        EXPECT_EQ(worktree.status, Status::ready) << worktree.message;
        return worktree;
    }

    /// A worktree with `file` written, reviewed (passed) and committed on its branch.
    ManagedWorktree committedWith(AgentRole role, const std::string& file, const std::string& contents) const {
        // The manager hands back an updated record at each step, and the next step reads it:
        // commitReviewed needs the reviewPassed and changedFiles that review set. Passing on the
        // older record would make the commit refuse.
        auto worktree = created(role);
        write(worktree, file, contents);
        worktree = manager.review(worktree);
        EXPECT_EQ(worktree.status, Status::reviewed) << worktree.message;
        worktree = manager.commitReviewed(worktree);
        EXPECT_EQ(worktree.status, Status::committed) << worktree.message;
        return worktree;
    }

    // Static, so that lambdas in the case tables can call it without capturing the fixture.
    // Missing parent folders are made and an existing file is replaced.
    static void write(const ManagedWorktree& worktree, const std::string& file, const std::string& contents) {
        const auto path = std::filesystem::path(worktree.path) / file;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the contents are on disk
        // before the next git command looks at them.
        std::ofstream(path) << contents;
    }

    // Read from the main repository's .git folder, since linked worktrees share that exclude file
    // and have none of their own.
    std::string excludeFile() const { return readFile(repo.path() / ".git" / "info" / "exclude"); }

    ScratchGitRepository repo;
    // The test keeps its own share of the runner so that it can read the calls the manager made
    // through it.
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    // Built from `runner`, so it must stay declared below it: members are initialised in
    // declaration order, and the other way round the manager would copy a pointer that does not
    // exist yet.
    WorktreeLifecycleManager manager{runner, SecretRedactor()};
    Uuid taskID = Uuid::random();
};

/// Requests the stop once `marker` exists (a hook or script wrote it when it started), so that the stop
/// lands while that command runs.
std::jthread stopOnceWritten(const std::filesystem::path& marker, std::stop_source& stop) {
    // The marker path is copied but `stop` is held by reference, so the source must outlive the
    // thread. Callers declare the thread after the source and in an inner scope. When that scope
    // ends, the jthread's destructor requests `cancelled` and joins, so the loop also ends if the
    // operation returns without ever writing the marker.
    return std::jthread([marker, &stop](std::stop_token cancelled) {
        // A bound on the wait: if the script never starts, the thread gives up after 30 seconds
        // without requesting the stop, and the caller's check of stop_requested() then fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!cancelled.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(marker)) {
                stop.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

/// A program that notes its process id beside `marker`, creates the marker and sleeps for a minute: a
/// hook or file-system monitor that keeps git waiting until the stop ends it.
std::string sleeperScript(const std::filesystem::path& marker) {
    // The order matters. The process id is written before the marker appears, so whoever sees the
    // marker can count on the id being there. `exec` turns the shell into the sleep under the same
    // id, so the noted id is that of the process that must die. Ids are appended, so repeated runs
    // add up in one file. The path stands in single quotes and so must not contain one.
    return "#!/bin/sh\necho $$ >> '" + marker.string() + ".pids'\ntouch '" + marker.string() + "'\nexec sleep 60\n";
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" occurs twice in "aaa", at 0 and 1. An empty part would match at each position and at
    // the end, giving the length plus one.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// ---- creation ----

TEST_F(WorktreeLifecycleTest, CreateAddsTheWorktreeAtHeadOnItsBranchAndKeepsTheMainTreeClean) {
    // Taken before the creation, so that the comparisons below also show the main tree's HEAD was
    // the starting point.
    const auto head = headOf(repo.string());
    const auto worktree = created();
    const auto id8 = WorktreeManager::id8(taskID);
    EXPECT_EQ(worktree.branchName, "tolvarine/" + id8 + "/implementer");
    EXPECT_EQ(worktree.message, "Managed worktree created on " + worktree.branchName + ".");
    EXPECT_EQ(worktree.baseRevision, head);
    EXPECT_EQ(worktree.headRevision, head);
    EXPECT_EQ(headOf(worktree.path), head);
    // In a linked worktree .git is a file that points at the shared repository, not a folder. The
    // manager takes this mark as the sign of a real worktree.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(worktree.path) / ".git"));
    ASSERT_TRUE(worktree.lastEvidence);
    // Evidence holds the last command that ran, written as one line. `--` keeps the path from
    // being read as an option, and `-b` makes git refuse a branch that already exists.
    EXPECT_EQ(worktree.lastEvidence->command, "/usr/bin/env git -C " + worktree.projectRoot + " worktree add -b " +
                                                  worktree.branchName + " -- " + worktree.path + " HEAD");

    const auto calls = runner->calls();
    // Exactly four, and in this order: find the repository, check that it is clean, record the
    // base, then add. ASSERT stops here on another count, since the loop indexes `expected` by
    // call.
    ASSERT_EQ(calls.size(), 4U);
    const std::vector<std::vector<std::string>> expected = {
        {"rev-parse", "--show-toplevel"},
        {"status", "--porcelain", "--untracked-files=normal"},
        {"rev-parse", "HEAD"},
        {"worktree", "add", "-b", worktree.branchName, "--", worktree.path, "HEAD"}};
    for (std::size_t index = 0; index < calls.size(); ++index) {
        EXPECT_EQ(calls[index].executable, "/usr/bin/env");
        // The first three arguments, `git -C <root>`, are the same for each call and are skipped,
        // which leaves the git subcommand and its own arguments.
        EXPECT_EQ(std::vector<std::string>(calls[index].arguments.begin() + 3, calls[index].arguments.end()),
                  expected[index]);
        // Index 3 is `worktree add`, which checks out files and gets 60 seconds. The three queries
        // before it get 30.
        EXPECT_EQ(calls[index].options.timeoutSeconds, index == 3 ? 60 : 30);
        EXPECT_EQ(calls[index].options.outputLimit, 12'000);
        EXPECT_FALSE(calls[index].workingDirectory);
    }

    // The managed folder is excluded once, so neither this worktree nor the next dirties the main tree.
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");
    // A second creation succeeds only if the first left the main tree clean, because the same
    // status check runs again.
    created(AgentRole::reviewer);
    // The count must stay at one after two creations: the pattern is looked up before it is added,
    // not appended each time.
    EXPECT_EQ(occurrences(excludeFile(), "/.build/tolvarine-worktrees/\n"), 1U);
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");
}

TEST_F(WorktreeLifecycleTest, CreateIsBlockedByUntrackedFilesButNotByIgnoredOnes) {
    repo.write(".gitignore", "*.log\n");
    repo.commitAll("ignore logs");
    repo.write("build.log", "ignored\n");
    // build.log is present but ignored, so the status listing is empty and creation goes ahead.
    EXPECT_EQ(created().status, Status::ready);

    repo.write("notes.txt", "untracked\n");
    // Another role, because the implementer's path is already taken by the worktree above and
    // would be refused for that reason instead.
    const auto blocked = manager.create(planned(AgentRole::reviewer));
    EXPECT_EQ(blocked.status, ManagedWorktreeStatus::blocked);
    EXPECT_EQ(blocked.message,
              "Creation blocked because the main working tree is dirty; commit or stash it outside Tolvarine first.");
    ASSERT_TRUE(blocked.lastEvidence);
    // The evidence carries the status output, so the user can see which file made the tree dirty.
    EXPECT_NE(blocked.lastEvidence->summary.find("notes.txt"), std::string::npos);
    EXPECT_FALSE(pathExists(blocked.path));
}

TEST_F(WorktreeLifecycleTest, CreateNeverTakesAnExistingBranchOrFolder) {
    const auto head = headOf(repo.string());
    const auto record = planned();
    // Taking the planned branch name beforehand makes `git worktree add -b` fail. The manager
    // reports that failure and does not reuse or reset the branch.
    gitOutput(repo.string(), {"branch", record.branchName});
    const auto onBranch = manager.create(record);
    EXPECT_EQ(onBranch.status, Status::failed);
    EXPECT_EQ(onBranch.message, "Git worktree creation failed without forcing or deleting an existing branch.");
    // The branch still points where it did. rev-parse ends its output with a newline, hence the
    // added one.
    EXPECT_EQ(gitOutput(repo.string(), {"rev-parse", record.branchName}), head + "\n");

    std::filesystem::create_directories(planned(AgentRole::planner).path);
    const auto onFolder = manager.create(planned(AgentRole::planner));
    EXPECT_EQ(onFolder.status, Status::failed);
    EXPECT_EQ(onFolder.message, "Worktree path already exists; inspect or remove it explicitly.");
    // This refusal comes from the manager's own look at the path, so there is no command to show
    // as evidence.
    EXPECT_FALSE(onFolder.lastEvidence);
}

TEST_F(WorktreeLifecycleTest, CreateRefusesPathsOutsideTheManagedFolderBeforeAnyCommand) {
    const auto managed = repo.string() + "/.build/tolvarine-worktrees";
    // The four paths cover different ways to be outside: two levels below the managed folder,
    // elsewhere in the project, a `..` that leads back to the managed folder itself, and a
    // relative path. Only a direct child of the managed folder, given as an absolute path, is in
    // scope.
    for (const auto& path : {managed + "/a/b", repo.string() + "/elsewhere", managed + "/x/..",
                             std::string(".build/tolvarine-worktrees/relative")}) {
        auto record = planned();
        record.path = path;
        const auto outcome = manager.create(record);
        EXPECT_EQ(outcome.status, Status::failed) << path;
        EXPECT_EQ(outcome.message, "Worktree path is outside the managed .build/tolvarine-worktrees directory.");
    }
    auto otherRoot = planned();
    // Here the path is unchanged and the root moves. The managed folder is derived from the
    // record's root, so the path now lies outside the one under `/sub`.
    otherRoot.projectRoot = repo.string() + "/sub";
    EXPECT_EQ(manager.create(otherRoot).status, Status::failed);
    // The scope check comes before all git commands, so five refusals leave the runner untouched.
    EXPECT_TRUE(runner->calls().empty());

    // The managed folder reached through a link is the same folder.
    TemporaryDirectory links;
    // The folder has to exist for the link to resolve. No worktree was created in this test, so
    // nothing else has made it.
    std::filesystem::create_directories(managed);
    std::filesystem::create_directory_symlink(managed, links.path() / "managed");
    auto linked = planned();
    // The last component does not exist; only its parent resolves through the link. That is the
    // normal state before a creation, so the check must accept it.
    linked.path = (links.path() / "managed" / "implementer-linked").string();
    EXPECT_TRUE(WorktreeLifecycleManager::scopedPathIsValid(linked));
}

TEST_F(WorktreeLifecycleTest, CreateRecordsALaunchFailureAsExitCode127) {
    // A runner whose launches fail stands in for a machine where the program cannot be started, so
    // there is no exit code from git to report.
    const WorktreeLifecycleManager unlaunchable(std::make_shared<UnlaunchableRunner>(), SecretRedactor());
    const auto outcome = unlaunchable.create(planned());
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Selected project is not a usable git repository.");
    ASSERT_TRUE(outcome.lastEvidence);
    // 127 is the shell's code for a command that was not found. With it, a launch failure reads as
    // a failed command and not as a missing result.
    EXPECT_EQ(outcome.lastEvidence->exitCode, 127);
    // A command that could not be launched is recorded from `git` on, without the /usr/bin/env in
    // front that evidence of a finished command shows.
    EXPECT_EQ(outcome.lastEvidence->command, "git -C " + outcome.projectRoot + " rev-parse --show-toplevel");
    EXPECT_EQ(outcome.lastEvidence->summary, "No such file or directory");
}

TEST_F(WorktreeLifecycleTest, CreateInAProjectBelowTheTopLevelExcludesThatProjectsFolder) {
    repo.write("app/main.txt", "app\n");
    repo.commitAll("app");
    // The project root is the `app` folder, while the repository's top level is its parent, so the
    // two must not be taken for each other.
    const auto worktree = manager.create(manager.plan(taskID, AgentRole::implementer, repo.string() + "/app"));
    EXPECT_EQ(worktree.status, Status::ready) << worktree.message;
    // A pattern with a leading slash is anchored at the top of the repository. The project's own
    // prefix must therefore be part of it: `/.build/...` alone would not match `app/.build/...`,
    // and the main tree would turn dirty.
    EXPECT_NE(excludeFile().find("/app/.build/tolvarine-worktrees/\n"), std::string::npos);
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");
}

TEST_F(WorktreeLifecycleTest, CreateInAProjectThatIsItselfALinkedWorktreeExcludesInTheSharedRepository) {
    TemporaryDirectory elsewhere;
    const auto checkout = (elsewhere.path() / "checkout").string();
    // The project is now itself a linked worktree, placed outside the repository. Its .git is a
    // file, so an exclude path built as `<project>/.git/info/exclude` could not exist.
    gitOutput(repo.path(), {"worktree", "add", "-q", "-b", "side", checkout});
    const auto worktree = manager.create(manager.plan(taskID, AgentRole::implementer, checkout));
    EXPECT_EQ(worktree.status, Status::ready) << worktree.message;
    // A linked worktree reads the exclude file of the repository it shares.
    EXPECT_NE(excludeFile().find("/.build/tolvarine-worktrees/\n"), std::string::npos);
    // Asked in the checkout, since that is where the new managed folder lies and would show up as
    // untracked.
    EXPECT_EQ(gitOutput(checkout, {"status", "--porcelain"}), "");
}

// ---- inspection ----

TEST_F(WorktreeLifecycleTest, InspectCountsChangesAndLeavesLaterStagesAsTheyAre) {
    auto worktree = created();
    write(worktree, "a.txt", "a\n");
    write(worktree, "b.txt", "b\n");
    // A tracked file changed next to two untracked ones, so both kinds of status line are parsed
    // and counted: 1 + 2 = 3.
    write(worktree, "README.md", "changed\n");
    const auto changed = manager.inspect(worktree);
    EXPECT_EQ(changed.status, Status::changesPresent);
    EXPECT_EQ(changed.message, "3 changed file(s) require review.");
    EXPECT_EQ(changed.changedFiles, (std::vector<std::string>{"README.md", "a.txt", "b.txt"}));

    auto clean = created(AgentRole::reviewer);
    // A clean tree does not undo progress: a committed record stays committed, so that it can
    // still be merged after an inspection.
    clean.status = Status::committed;
    const auto inspected = manager.inspect(clean);
    EXPECT_EQ(inspected.status, Status::committed);
    EXPECT_EQ(inspected.message, "Managed worktree is clean.");
    // A failed record is the contrast: with a clean worktree in place, inspection takes it back to
    // ready.
    clean.status = Status::failed;
    EXPECT_EQ(manager.inspect(clean).status, Status::ready);
}

TEST_F(WorktreeLifecycleTest, InspectTreatsAFolderWithoutItsWorktreeMarkAsMissing) {
    auto worktree = created();
    // Kept for comparison: no command runs for a missing folder, so the record must still carry
    // the evidence it had before.
    const auto evidence = worktree.lastEvidence;
    std::filesystem::remove_all(worktree.path);
    const auto missing = manager.inspect(worktree);
    EXPECT_EQ(missing.status, Status::failed);
    EXPECT_EQ(missing.message, "Managed worktree path is missing.");
    EXPECT_EQ(missing.lastEvidence, evidence);
    // For a removed record the missing folder is the expected state, so the same absence is
    // reported as success and the status stays.
    worktree.status = Status::removed;
    EXPECT_EQ(manager.inspect(worktree).message, "Worktree was removed cleanly.");
    EXPECT_EQ(manager.inspect(worktree).status, Status::removed);

    // A plain folder at the path: git there would report the main tree's changes as the worktree's.
    repo.write("README.md", "main tree change\n");
    std::filesystem::create_directories(worktree.path);
    // Counted before the inspection. An equal count afterwards proves that the folder was rejected
    // for its missing .git file and not by what git said there.
    const auto calls = runner->calls().size();
    worktree.status = Status::ready;
    const auto unmarked = manager.inspect(worktree);
    EXPECT_EQ(unmarked.status, Status::failed);
    EXPECT_EQ(unmarked.message, "Managed worktree path is missing.");
    EXPECT_EQ(runner->calls().size(), calls);
}

// ---- review ----

TEST_F(WorktreeLifecycleTest, ReviewListsStatusPathsFirstThenCommittedOnesEachOnce) {
    // docs/guide.md ends up both committed on the branch and edited again, so the status listing
    // and the diff against the base each name it. notes.txt appears in the status only.
    auto worktree = created();
    write(worktree, "docs/guide.md", "guide\n");
    gitOutput(worktree.path, {"add", "-A"});
    gitOutput(worktree.path, {"commit", "-q", "-m", "guide"});
    write(worktree, "docs/guide.md", "guide, again\n");
    write(worktree, "notes.txt", "notes\n");
    // Creation has already recorded calls, so the review's own start at this offset.
    const auto calls = runner->calls().size();
    const auto outcome = manager.review(worktree);
    EXPECT_EQ(outcome.status, Status::reviewed) << outcome.message;
    EXPECT_TRUE(outcome.reviewPassed);
    EXPECT_TRUE(outcome.reviewedAt);
    // Status yields docs/guide.md and notes.txt; the diff adds docs/guide.md, which is already
    // there. Two entries remain, and the message counts these, not the three lines git printed.
    EXPECT_EQ(outcome.changedFiles, (std::vector<std::string>{"docs/guide.md", "notes.txt"}));
    EXPECT_EQ(outcome.message, "Review passed for 2 changed file(s); explicit commit is required before merge.");
    EXPECT_NE(outcome.diffSummary.find("guide.md"), std::string::npos);
    ASSERT_TRUE(outcome.lastEvidence);
    // After a passed review the evidence is that of the plain whitespace check.
    EXPECT_TRUE(outcome.lastEvidence->command.ends_with(" diff --check"));

    const auto all = runner->calls();
    ASSERT_EQ(all.size() - calls, 8U);
    // `all` lists the files inside new folders, where `normal` would name the folder alone.
    EXPECT_TRUE(hasWords(all[calls].arguments, {"status", "--porcelain", "--untracked-files=all"}));
    // The three-dot form compares HEAD with its merge base with the recorded revision, so it shows
    // what the branch added and nothing that the other side gained since.
    EXPECT_TRUE(hasWords(all[calls + 1].arguments, {"diff", "--name-only", *worktree.baseRevision + "...HEAD"}));
}

TEST_F(WorktreeLifecycleTest, ReviewSeesASecretInsideANewFolder) {
    auto worktree = created();
    // With folder-level listing this file would appear as `config/` and its name would escape the
    // sensitive path check.
    write(worktree, "config/.env.local", "KEY=1\n");
    write(worktree, "tools/TokenCache.txt", "x\n");
    // A control: this name has ENV in it but no leading dot, and it must not appear in the
    // message, which names just the other two.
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
    // Once staged, the file equals its index entry, so plain `diff --check` finds nothing. Only
    // the `--cached` variant compares the index with HEAD and sees the trailing spaces.
    gitOutput(worktree.path, {"add", "spaces.txt"});
    const auto outcome = manager.review(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Review failed because git diff --check reported an issue.");
    ASSERT_TRUE(outcome.lastEvidence);
    // The evidence belongs to the check that failed, not to the last one in a fixed order, so the
    // user sees the output that explains the refusal.
    EXPECT_TRUE(outcome.lastEvidence->command.ends_with(" diff --cached --check"));
}

TEST_F(WorktreeLifecycleTest, ReviewRefusesWhatItCannotTrust) {
    auto worktree = created();
    auto withoutBase = worktree;
    // An empty base counts as no base at all, although the field is set.
    withoutBase.baseRevision = "";
    EXPECT_EQ(manager.review(withoutBase).message, "Cannot review without a recorded base revision.");

    const auto calls = runner->calls().size();
    auto optionLike = worktree;
    // The base is passed to git as an argument, and git would take text with leading dashes as an
    // option: `--output=` makes a diff write to a file. The refusal has to come before the first
    // command.
    optionLike.baseRevision = "--output=" + repo.string() + "/written";
    const auto refused = manager.review(optionLike);
    EXPECT_EQ(refused.status, Status::failed);
    EXPECT_EQ(refused.message, WorktreeLifecycleManager::refusedOptionLikeTextMessage);
    EXPECT_EQ(runner->calls().size(), calls);

    auto unknownBase = worktree;
    // A well-formed hash that names no object in this repository. It passes the text check, and
    // git then fails on the diff.
    unknownBase.baseRevision = "0123456789abcdef0123456789abcdef01234567";
    const auto uncollectable = manager.review(unknownBase);
    EXPECT_EQ(uncollectable.message, "Could not collect worktree review evidence.");
    ASSERT_TRUE(uncollectable.lastEvidence);
    // The evidence is the first listing of the review, even though that command itself succeeded
    // and it was the unknown base that stopped the collection.
    EXPECT_TRUE(uncollectable.lastEvidence->command.ends_with(" status --porcelain --untracked-files=all"));

    std::filesystem::remove_all(worktree.path);
    EXPECT_EQ(manager.review(worktree).message, "Cannot review a missing worktree.");
}

TEST_F(WorktreeLifecycleTest, ReviewEvidenceCutAtItsCapIsNotCollectable) {
    auto worktree = created();
    // Set by hand so that the test can tell a kept list from one overwritten with part of the
    // listing.
    worktree.changedFiles = {"earlier.txt"};
    // 600 names of about 40 bytes: the status listing passes its 12,000-byte cap.
    for (int index = 0; index < 600; ++index) {
        write(worktree, "generated/file-with-a-rather-long-name-" + std::to_string(index) + ".txt", "x\n");
    }
    const auto outcome = manager.review(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Could not collect worktree review evidence.");
    // The earlier list stays whole; a partial one would look like a complete answer.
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
    // The base stays at the starting point while the head moves to the new commit. Later steps
    // need both: the base for the diff, the head for the merge.
    EXPECT_NE(worktree.headRevision, worktree.baseRevision);
    EXPECT_EQ(worktree.message, "Reviewed changes committed locally on " + worktree.branchName + ".");
    // `%s` prints the subject alone, built from the role and the short task id.
    EXPECT_EQ(gitOutput(worktree.path, {"log", "-1", "--format=%s"}),
              "tolvarine: implementer " + WorktreeManager::id8(taskID) + "\n");
    ASSERT_TRUE(worktree.lastEvidence);
    EXPECT_NE(worktree.lastEvidence->command.find(" commit -m tolvarine: implementer "), std::string::npos);
    // The commit went to the worktree's branch; the main tree's HEAD has not moved.
    EXPECT_EQ(headOf(repo.string()), *worktree.baseRevision);
}

TEST_F(WorktreeLifecycleTest, CommitRefusesWithoutAPassedReviewChangesOrWithSensitivePaths) {
    auto worktree = created();
    const auto calls = runner->calls().size();
    EXPECT_EQ(manager.commitReviewed(worktree).message, "Commit blocked until the latest worktree review passes.");
    // The flags are set by hand to reach the guards one after the other: first the review, then
    // the list of changes, then the sensitive paths. Each message shows that the guard before it
    // was satisfied.
    worktree.reviewPassed = true;
    EXPECT_EQ(manager.commitReviewed(worktree).message, "Commit blocked because the reviewed worktree has no changes.");
    worktree.changedFiles = {"src/a.txt", "config/.env.local"};
    EXPECT_EQ(manager.commitReviewed(worktree).message,
              "Commit blocked because reviewed changes include sensitive paths.");
    // All three refusals are decided from the record alone.
    EXPECT_EQ(runner->calls().size(), calls);

    // Reverted after the review: nothing to commit, and nothing is undone.
    worktree.changedFiles = {"src/a.txt"};
    // The record claims a change that the worktree does not have. The guards pass, and it is git
    // that refuses to make an empty commit.
    const auto empty = manager.commitReviewed(worktree);
    EXPECT_EQ(empty.status, Status::failed);
    EXPECT_EQ(empty.message, "Reviewed worktree commit failed; no force or cleanup was attempted.");
}

TEST_F(WorktreeLifecycleTest, CommitRefusesASecretThatAppearedAfterTheReview) {
    auto worktree = created();
    write(worktree, "feature.txt", "feature\n");
    worktree = manager.review(worktree);
    ASSERT_EQ(worktree.status, Status::reviewed) << worktree.message;
    // Written after the review, so the record's changedFiles does not name it. The commit has to
    // look at the worktree again and cannot rely on the reviewed list.
    write(worktree, "later/.env", "KEY=1\n");
    const auto outcome = manager.commitReviewed(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Commit blocked because reviewed changes include sensitive paths.");
    ASSERT_TRUE(outcome.lastEvidence);
    // The evidence shows the fresh look at the worktree, with the path that the record could not
    // have named.
    EXPECT_NE(outcome.lastEvidence->summary.find("later/.env"), std::string::npos);
    EXPECT_EQ(headOf(worktree.path), *worktree.baseRevision);
    // The refusal also leaves the index empty, so a later commit cannot pick up something staged
    // here.
    EXPECT_EQ(gitOutput(worktree.path, {"diff", "--cached", "--name-only"}), "");
}

TEST_F(WorktreeLifecycleTest, CommitNeverStagesTheMainTreeThroughAFolderThatIsNoWorktree) {
    auto worktree = planned();
    // A folder with no .git inside the main repository. Git run there would walk up to the
    // enclosing repository, and `add` and `commit` would act on the user's tree.
    std::filesystem::create_directories(worktree.path);
    worktree.reviewPassed = true;
    worktree.changedFiles = {"README.md"};
    // This edit is the bait: it carries the same name as the reviewed file, so a commit that fell
    // through to the main tree would find something to take.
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
    // After the merge the record's head is the main tree's new HEAD, no longer the tip of the
    // worktree branch.
    EXPECT_EQ(merged.headRevision, headOf(repo.string()));
    EXPECT_TRUE(pathExists(repo.path() / "feature.txt"));
    // A merge commit: two parents.
    EXPECT_EQ(gitOutput(repo.string(), {"rev-list", "--parents", "-n", "1", "HEAD"}).size(), 3 * 41U);
    ASSERT_TRUE(merged.lastEvidence);
    EXPECT_NE(merged.lastEvidence->command.find(" merge --no-ff --no-edit -- " + worktree.branchName),
              std::string::npos);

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
    // The branch does hold the commit here. The refusal rests on the record's status, which must
    // be exactly committed.
    notCommitted.status = Status::reviewed;
    EXPECT_EQ(manager.merge(notCommitted).message, "Merge blocked until reviewed changes are explicitly committed.");
    auto optionLike = worktree;
    // A branch name is passed to git too, so it goes through the same check for leading dashes as
    // the base revision.
    optionLike.branchName = "--orphan";
    EXPECT_EQ(manager.merge(optionLike).message, WorktreeLifecycleManager::refusedOptionLikeTextMessage);

    repo.write("scratch.txt", "untracked in the main tree\n");
    const auto head = headOf(repo.string());
    const auto dirtyMain = manager.merge(worktree);
    // A dirty main tree blocks the merge, since the user can clear it and try again. The dirty
    // worktree below is a failure, because its contents no longer match what was committed.
    EXPECT_EQ(dirtyMain.status, Status::blocked);
    EXPECT_EQ(dirtyMain.message, "Merge blocked because the main working tree is dirty.");
    EXPECT_EQ(headOf(repo.string()), head);
    // Without this the next merge would stop at the main tree again and never reach the worktree's
    // own check.
    std::filesystem::remove(repo.path() / "scratch.txt");

    write(worktree, "late.txt", "after the commit\n");
    const auto dirtyWorktree = manager.merge(worktree);
    EXPECT_EQ(dirtyWorktree.status, Status::failed);
    EXPECT_EQ(dirtyWorktree.message, "Merge blocked because the managed worktree is not clean.");
}

TEST_F(WorktreeLifecycleTest, MergePreviewStopsAConflictBeforeTheMainTreeIsTouched) {
    const auto worktree = committedWith(AgentRole::implementer, "README.md", "from the worktree\n");
    repo.write("README.md", "from the main tree\n");
    // Committed, so that the main tree is clean and the refusal can only come from the conflict.
    // Both sides have changed the single line of README.md since the base.
    repo.commitAll("main edit");
    const auto head = headOf(repo.string());
    const auto outcome = manager.merge(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Merge preview found conflicts; the main working tree was not changed.");
    EXPECT_EQ(headOf(repo.string()), head);
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");
    const auto calls = runner->calls();
    // The last recorded call is the preview, so no merge command followed it. It has a higher
    // output cap than the 12,000 bytes of the status queries, and the longer time limit of 60
    // seconds.
    EXPECT_EQ(calls.back().options.outputLimit, 40'000);
    EXPECT_EQ(calls.back().options.timeoutSeconds, 60);
}

TEST_F(WorktreeLifecycleTest, AMergeKilledAtItsTimeOutIsAbortedAndNeverMerged) {
    auto altering = std::make_shared<AlteringRunner>();
    altering->alterOptions = [](const std::vector<std::string>& arguments, ProcessRunOptions& options) {
        // Only the real merge carries `--no-ff`. The preview and the abort keep their normal
        // limits; shortening those as well would test another failure.
        if (hasWords(arguments, {"merge", "--no-ff"})) options.timeoutSeconds = 1;
    };
    const WorktreeLifecycleManager impatient(altering, SecretRedactor());
    const auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    // Git runs this hook after merging the contents and before making the merge commit, so the
    // one-second limit expires with a merge half done. The 60-second sleep leaves a wide margin.
    repo.write(".git/hooks/pre-merge-commit", "#!/bin/sh\nsleep 60\n");
    std::filesystem::permissions(repo.path() / ".git/hooks/pre-merge-commit", std::filesystem::perms::owner_all);
    const auto head = headOf(repo.string());

    const auto outcome = impatient.merge(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    // Just the start is fixed: the rest of the message depends on how the abort went, which this
    // test leaves open.
    EXPECT_TRUE(outcome.message.starts_with("Git merge failed; ")) << outcome.message;
    EXPECT_FALSE(outcome.mergedAt);
    ASSERT_TRUE(outcome.lastEvidence && outcome.lastEvidence->exitCode);
    EXPECT_NE(*outcome.lastEvidence->exitCode, 0);
    EXPECT_EQ(headOf(repo.string()), head);
}

TEST_F(WorktreeLifecycleTest, AMergeThatExitedZeroAfterItsTimeOutStillFails) {
    auto altering = std::make_shared<AlteringRunner>();
    bool merging = false;
    // Called before each command, so the flag is set for the merge and cleared again by the next
    // command. alterResult reads it for the command that has just ended, which works because the
    // commands run one after another.
    altering->alterOptions = [&merging](const std::vector<std::string>& arguments, ProcessRunOptions&) {
        merging = hasWords(arguments, {"merge", "--no-ff"});
    };
    altering->alterResult = [&merging](ProcessResult& result) {
        // The merge really succeeds with exit code 0 and is only then marked as timed out, as if
        // it had finished at the very moment of the limit.
        if (merging) result.timedOut = true;
    };
    const WorktreeLifecycleManager impatient(altering, SecretRedactor());
    const auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    const auto outcome = impatient.merge(worktree);
    EXPECT_EQ(outcome.status, Status::failed);
    ASSERT_TRUE(outcome.lastEvidence);
    // A zero kept next to the time-out would read as success in the evidence, so the signal number
    // replaces it.
    EXPECT_EQ(outcome.lastEvidence->exitCode, SIGTERM);
    // The merge was complete, so there was nothing in progress for `merge --abort` to undo and it
    // failed. The message therefore asks for manual attention and does not claim that the tree was
    // restored.
    EXPECT_EQ(outcome.message,
              "Git merge failed; automatic merge abort also failed and the repository needs manual "
              "attention. No force or reset was used.");
}

TEST_F(WorktreeLifecycleTest, MergesIntoOneProjectRunOneAtATime) {
    std::vector<ManagedWorktree> worktrees;
    const std::vector<AgentRole> roles = {AgentRole::implementer, AgentRole::reviewer, AgentRole::planner,
                                          AgentRole::docsChecker};
    for (const auto role : roles) {
        // All worktrees are created and committed before the first merge, from the same base. Each
        // role writes a file of its own, so the branches cannot conflict and a failure below
        // points to merges getting in each other's way.
        worktrees.push_back(committedWith(role, enumString(role) + ".txt", "work\n"));
    }
    // Sized in advance: each thread writes to its own element and the vector does not grow while
    // they run, so the threads need no lock of their own.
    std::vector<ManagedWorktree> outcomes(worktrees.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < worktrees.size(); ++index) {
            // `index` is captured by value because the loop changes it while earlier threads run.
            // The joins at the end of the enclosing block guarantee that all outcomes are written
            // before they are read.
            threads.emplace_back([&, index] { outcomes[index] = manager.merge(worktrees[index]); });
        }
    }
    // Overlapping merges would meet a main tree that another one had made dirty, or git's index
    // lock, and come back blocked or failed.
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
    // The branch was not merged, so the main tree does not have its commit. Keeping the branch is
    // what preserves the work once the folder is gone.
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
    // Inside the project but not managed, one level too deep, and the managed folder itself
    // through `..`. The last would take all worktrees with it.
    for (const auto& path : {repo.string() + "/inside-root", worktree.path + "/deeper", worktree.path + "/.."}) {
        auto outside = worktree;
        outside.path = path;
        const auto outcome = manager.remove(outside);
        EXPECT_EQ(outcome.status, Status::failed) << path;
        EXPECT_EQ(outcome.message, "Removal blocked because the path is outside the managed worktree directory.");
    }
    // The refusals are made before git is asked about the folder.
    EXPECT_EQ(runner->calls().size(), calls);
}

TEST_F(WorktreeLifecycleTest, RemovalDeletesIgnoredFilesOnlyWithTheListingTheUserConfirmed) {
    repo.write(".gitignore", ".env\nbuild/\n*.log\n");
    repo.commitAll("ignore");
    const auto worktree = created();
    const std::filesystem::path folder(worktree.path);
    write(worktree, ".env", "API_KEY=1\n");
    write(worktree, "build/out/app.o", "binary\n");

    const auto calls = runner->calls().size();
    const auto first = manager.removalListing(worktree);
    // A folder that matches an ignore pattern is listed as one entry, `build/`, and not by the
    // files in it. That is why the messages below speak of 2 entries.
    EXPECT_EQ(first.ignored, (std::vector<std::string>{".env", "build/"}));
    EXPECT_TRUE(first.uncommitted.empty());
    EXPECT_FALSE(first.cut || first.failed || first.isEmpty());
    EXPECT_EQ(first.fingerprint.size(), 64U);
    ASSERT_TRUE(first.evidence);
    // The listing must not disturb the worktree or depend on other programs: without optional
    // locks, status does not write a refreshed index, and with the monitor off it looks at the
    // files itself.
    EXPECT_NE(first.evidence->command.find(" --no-optional-locks "), std::string::npos);
    EXPECT_NE(first.evidence->command.find(" core.fsmonitor=false "), std::string::npos);
    EXPECT_TRUE(first.evidence->command.ends_with(
        " status --porcelain=v1 -z --ignored=matching --untracked-files=all --ignore-submodules=none"));
    const auto listingCall = runner->calls().back();
    EXPECT_EQ(runner->calls().size(), calls + 1);
    EXPECT_EQ(listingCall.options.timeoutSeconds, 30);
    EXPECT_EQ(listingCall.options.outputLimit, 12'000);

    // No fingerprint is passed, so the ignored files count as unconfirmed and removal stops,
    // although git itself would delete them without complaint.
    const auto unconfirmed = manager.remove(worktree);
    EXPECT_EQ(unconfirmed.status, Status::removalBlocked);
    EXPECT_EQ(unconfirmed.message,
              "Removal blocked because it would delete 2 ignored file(s) or folder(s) that were not confirmed: .env, "
              "build/.");
    EXPECT_EQ(readFile(folder / ".env"), "API_KEY=1\n");
    EXPECT_TRUE(pathExists(folder / "build/out/app.o"));

    // An ignored file that appeared after the user confirmed the listing.
    write(worktree, "debug.log", "late\n");
    // The fingerprint was taken over two entries and the folder now holds three, so it no longer
    // matches. The message names all three, which is what the user has to confirm next.
    const auto changed = manager.remove(worktree, first.fingerprint);
    EXPECT_EQ(changed.status, Status::removalBlocked);
    EXPECT_EQ(changed.message,
              "Removal blocked because the ignored files changed after they were confirmed; it would now delete 3 "
              "ignored file(s) or folder(s): .env, build/, debug.log.");
    EXPECT_TRUE(pathExists(folder / "debug.log"));

    const auto second = manager.removalListing(worktree);
    EXPECT_NE(second.fingerprint, first.fingerprint);
    // An unchanged folder gives the same fingerprint again; otherwise no confirmation could ever
    // match at removal.
    EXPECT_EQ(manager.removalListing(worktree).fingerprint, second.fingerprint);
    const auto removedRecord = manager.remove(worktree, second.fingerprint);
    EXPECT_EQ(removedRecord.status, Status::removed) << removedRecord.message;
    EXPECT_EQ(removedRecord.message, "Worktree removed with its 3 confirmed ignored file(s) or folder(s); branch " +
                                         worktree.branchName + " was retained.");
    EXPECT_FALSE(pathExists(folder));
    EXPECT_FALSE(gitOutput(repo.string(), {"branch", "--list", worktree.branchName}).empty());
}

// A listing is of its own worktree: another worktree holding the same ignored files is not confirmed by it.
TEST_F(WorktreeLifecycleTest, AListingConfirmsNoOtherWorktreesRemoval) {
    repo.write(".gitignore", ".env\n");
    repo.commitAll("ignore");
    const auto shown = created(AgentRole::implementer);
    const auto other = created(AgentRole::reviewer);
    write(shown, ".env", "API_KEY=1\n");
    write(other, ".env", "API_KEY=1\n");

    const auto listing = manager.removalListing(shown);
    // The two listings name the same entries, so the difference in the next check cannot come from
    // the file names. The worktree itself is part of the fingerprint.
    ASSERT_EQ(listing.ignored, manager.removalListing(other).ignored);
    EXPECT_NE(manager.removalListing(other).fingerprint, listing.fingerprint);
    const auto refused = manager.remove(other, listing.fingerprint);
    EXPECT_EQ(refused.status, Status::removalBlocked);
    EXPECT_EQ(refused.message,
              "Removal blocked because the ignored files changed after they were confirmed; it would now delete 1 "
              "ignored file(s) or folder(s): .env.");
    EXPECT_EQ(readFile(std::filesystem::path(other.path) / ".env"), "API_KEY=1\n");
    // The refused attempt on the other worktree did not use up the listing: it still confirms the
    // one it was made for.
    EXPECT_EQ(manager.remove(shown, listing.fingerprint).status, Status::removed);
}

TEST_F(WorktreeLifecycleTest, UntrackedFilesAreListedLiterallyAndBlockRemovalWhateverWasConfirmed) {
    const auto worktree = created();
    // In its line format git would quote or escape these names. The listing uses `-z`, where a NUL
    // ends each entry, so a name with a newline stays one entry and comes back as it is on disk.
    for (const auto* name : {"notes/a b.txt", "notes/quote\"d.txt", "notes/new\nline.txt", "notes/\u00fc.txt"}) {
        write(worktree, name, "work\n");
    }
    const auto listing = manager.removalListing(worktree);
    // The entries are in byte order: `a`, `n`, `q`, and last the first UTF-8 byte of the accented
    // letter.
    EXPECT_EQ(listing.uncommitted, (std::vector<std::string>{"notes/a b.txt", "notes/new\nline.txt",
                                                             "notes/quote\"d.txt", "notes/\u00fc.txt"}));
    EXPECT_TRUE(listing.ignored.empty());
    EXPECT_FALSE(listing.fingerprint.empty());

    // A matching fingerprint confirms ignored files only. Uncommitted work blocks the removal even
    // when the user has seen it in the listing.
    const auto outcome = manager.remove(worktree, listing.fingerprint);
    EXPECT_EQ(outcome.status, Status::removalBlocked);
    EXPECT_EQ(outcome.message, "Removal blocked because the worktree contains uncommitted changes.");
    EXPECT_TRUE(pathExists(std::filesystem::path(worktree.path) / "notes/new\nline.txt"));
}

TEST_F(WorktreeLifecycleTest, RemovalRefusalsLeaveTheWorktreeInPlace) {
    repo.write(".gitignore", "*.log\n");
    repo.commitAll("ignore logs");
    // Each case prepares a fresh worktree and names the status and message its removal must give.
    // The roles differ because worktrees of earlier cases stay in place.
    struct Case {
        std::string name;
        AgentRole role;
        std::function<void(const ManagedWorktree&)> arrange;
        Status status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an untracked file", AgentRole::implementer,
         [](const ManagedWorktree& worktree) { write(worktree, "unsaved.txt", "work\n"); }, Status::removalBlocked,
         "Removal blocked because the worktree contains uncommitted changes."},
        // Git refuses a locked worktree: a failure, never a clean removal.
        {"a locked worktree", AgentRole::reviewer,
         [this](const ManagedWorktree& worktree) {
             gitOutput(repo.path(), {"worktree", "lock", worktree.path});
         },
         Status::failed, "Clean worktree removal failed; no --force option was used."},
        // 600 ignored names of about 45 bytes pass the listing's 12,000-byte cap: never confirmable.
        {"more ignored files than can be listed", AgentRole::planner,
         [](const ManagedWorktree& worktree) {
             for (int index = 0; index < 600; ++index) {
                 // With its status letters and the NUL an entry takes about 45 bytes, so 600 come
                 // to roughly 27,000. The names lie at the top of the worktree, because an ignored
                 // folder would shrink to one entry.
                 write(worktree, "generated-with-a-rather-long-name-" + std::to_string(index) + ".log", "x\n");
             }
         },
         Status::removalBlocked,
         "Removal blocked because the worktree holds more untracked and ignored files than can be listed."},
    };
    for (const auto& [name, role, arrange, status, message] : cases) {
        const auto worktree = created(role);
        arrange(worktree);
        const auto listing = manager.removalListing(worktree);
        // The fingerprint of the current listing goes along in each case, so none of the refusals
        // is merely a missing confirmation.
        const auto outcome = manager.remove(worktree, listing.fingerprint);
        EXPECT_EQ(outcome.status, status) << name;
        EXPECT_EQ(outcome.message, message) << name;
        EXPECT_FALSE(outcome.removedAt) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(worktree.path) / ".git")) << name;
        ASSERT_TRUE(outcome.lastEvidence) << name;
        // A blocked removal was stopped by a check whose command may well have succeeded, so its
        // exit code says nothing. The rest applies to the locked worktree, where git itself
        // refused.
        if (status == Status::removalBlocked) continue;
        EXPECT_NE(outcome.lastEvidence->exitCode, std::optional<std::int32_t>(0)) << name;
        EXPECT_NE(outcome.lastEvidence->summary.find("locked"), std::string::npos) << name;
    }
}

TEST_F(WorktreeLifecycleTest, TheRemovalListingFailsWhereItCannotSeeEverything) {
    // `arrange` returns the record because one case changes its path. `failed` is the expected
    // answer of the listing, and `ranGit` says whether a command should have run to get it.
    struct Case {
        std::string name;
        std::function<ManagedWorktree(ManagedWorktree)> arrange;
        bool failed;
        bool ranGit;
    };
    const std::vector<Case> cases = {
        {"a clean worktree", [](ManagedWorktree worktree) { return worktree; }, false, true},
        // Git cannot read an ignore file behind a link and says so: what it hides would be deleted unseen.
        {"git warned",
         [](ManagedWorktree worktree) {
             std::filesystem::create_directories(std::filesystem::path(worktree.path) / "sub");
             std::filesystem::create_symlink("/nonexistent", std::filesystem::path(worktree.path) / "sub/.gitignore");
             return worktree;
         },
         true, true},
        {"a worktree mark that names no repository",
         [](ManagedWorktree worktree) {
             // The mark is still a regular file, so the manager's own check passes and it is git
             // that fails on the repository it names.
             std::ofstream(std::filesystem::path(worktree.path) / ".git", std::ios::trunc) << "gitdir: /nonexistent\n";
             return worktree;
         },
         true, true},
        {"a folder outside the managed one",
         [this](ManagedWorktree worktree) {
             // Out of scope, so the listing fails before any command. A folder that is gone,
             // below, also runs nothing but counts as empty, because there is nothing left to
             // delete.
             worktree.path = repo.string() + "/elsewhere";
             return worktree;
         },
         true, false},
        {"a folder that is gone",
         [](ManagedWorktree worktree) {
             std::filesystem::remove_all(worktree.path);
             return worktree;
         },
         false, false},
    };
    const std::vector<AgentRole> roles = {AgentRole::implementer, AgentRole::reviewer, AgentRole::planner,
                                          AgentRole::docsChecker, AgentRole::router};
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [name, arrange, failed, ranGit] = cases[index];
        // One role for each case, paired by position, so no case meets the worktree damaged by the
        // one before.
        const auto worktree = arrange(created(roles[index]));
        const auto calls = runner->calls().size();
        const auto listing = manager.removalListing(worktree);
        EXPECT_EQ(listing.failed, failed) << name;
        EXPECT_FALSE(listing.cancelled) << name;
        // A fingerprint exists exactly where the listing succeeded, so a failed one leaves nothing
        // to confirm with.
        EXPECT_EQ(listing.fingerprint.empty(), failed) << name;
        // A failed listing has no entries either, but it must not pass for an empty one: removal
        // would then go ahead on a folder nobody could look into.
        EXPECT_EQ(listing.isEmpty(), !failed) << name;
        EXPECT_EQ(runner->calls().size() - calls, ranGit ? 1U : 0U) << name;
        EXPECT_EQ(listing.evidence.has_value(), ranGit) << name;
    }
}

TEST_F(WorktreeLifecycleTest, NoGitCommandRunsInAFolderWhoseWorktreeMarkIsMissingOrAFolder) {
    // Each operation runs on a copy of the same record, so the outcome of one does not reach the
    // next.
    struct Operation {
        std::string name;
        std::function<ManagedWorktree(ManagedWorktree)> run;
        Status status;
        std::string message;
    };
    const std::vector<Operation> operations = {
        {"inspect", [this](ManagedWorktree worktree) { return manager.inspect(worktree); }, Status::failed,
         "Managed worktree path is missing."},
        {"review", [this](ManagedWorktree worktree) { return manager.review(worktree); }, Status::failed,
         "Cannot review a missing worktree."},
        {"commit", [this](ManagedWorktree worktree) { return manager.commitReviewed(worktree); }, Status::failed,
         "Could not stage the reviewed worktree changes."},
        {"merge", [this](ManagedWorktree worktree) { return manager.merge(worktree); }, Status::failed,
         "Merge blocked because the managed worktree is not clean."},
        {"remove", [this](ManagedWorktree worktree) { return manager.remove(worktree); }, Status::removed,
         "Managed worktree path is already absent; the branch was not deleted."},
    };
    // A command there would fall through to the enclosing main tree, whose edit it would report, stage or
    // commit as the worktree's.
    repo.write("README.md", "the user's own edit\n");
    const auto head = headOf(repo.string());
    for (const auto* mark : {"missing", "a folder"}) {
        // Planned, not created: the folder is made by hand below, so git knows of no worktree
        // there.
        auto worktree = planned();
        const std::filesystem::path folder(worktree.path);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "work.txt") << "work\n";
        // An empty .git folder is no repository, so git would go on to the parent folders just as
        // if it were missing. Checking that the name exists is therefore not enough; it has to be
        // a regular file.
        if (std::string(mark) == "a folder") std::filesystem::create_directories(folder / ".git");
        // The record is filled in as if it had been reviewed and committed, so that the operations
        // get past the guards on its fields and reach the check of the folder.
        worktree.status = Status::committed;
        worktree.reviewPassed = true;
        worktree.baseRevision = head;
        worktree.changedFiles = {"work.txt"};
        const auto calls = runner->calls().size();
        for (const auto& [name, run, status, message] : operations) {
            const auto outcome = run(worktree);
            EXPECT_EQ(outcome.status, status) << name << ", mark " << mark;
            EXPECT_EQ(outcome.message, message) << name << ", mark " << mark;
        }
        EXPECT_TRUE(manager.removalListing(worktree).isEmpty()) << mark;
        EXPECT_EQ(runner->calls().size(), calls) << mark;
        // Removal reports the worktree as absent, yet it does not delete the plain folder: what
        // lies there was not made by git, and the user may want it.
        EXPECT_TRUE(pathExists(folder / "work.txt")) << mark;
    }
    EXPECT_EQ(headOf(repo.string()), head);
    // The user's edit is still the only change to a tracked file and, by the next line, still
    // unstaged.
    EXPECT_EQ(gitOutput(repo.string(), {"diff", "--name-only"}), "README.md\n");
    EXPECT_EQ(gitOutput(repo.string(), {"diff", "--cached", "--name-only"}), "");
}

// ---- stopping ----

TEST_F(WorktreeLifecycleTest, AStoppedOperationStartsNothingAndSaysItWasCancelled) {
    auto worktree = created();
    // The record and the edit give each operation real work to do, so doing nothing can only be
    // due to the stop.
    worktree.status = Status::committed;
    worktree.reviewPassed = true;
    worktree.changedFiles = {"README.md"};
    write(worktree, "README.md", "work\n");
    std::stop_source stopped;
    stopped.request_stop();
    const auto stop = stopped.get_token();
    struct Operation {
        std::string name;
        std::function<ManagedWorktree()> run;
        Status status;
        std::string message;
    };
    // The status expected in each row is the one the record came in with: planned for the
    // creation, committed for the rest. A cancelled operation must not move the record forward or
    // mark it as failed.
    const std::vector<Operation> operations = {
        {"create", [&] { return manager.create(planned(AgentRole::reviewer), stop); }, Status::planned,
         "Worktree creation was cancelled before the worktree was added."},
        {"inspect", [&] { return manager.inspect(worktree, stop); }, Status::committed,
         "Worktree inspection was cancelled; the record was not refreshed."},
        {"review", [&] { return manager.review(worktree, stop); }, Status::committed,
         "Worktree review was cancelled; the earlier review result was kept."},
        {"commit", [&] { return manager.commitReviewed(worktree, stop); }, Status::committed,
         "Worktree commit was cancelled before anything was staged."},
        {"merge", [&] { return manager.merge(worktree, stop); }, Status::committed,
         "Worktree merge was cancelled before the main working tree was changed."},
        {"remove", [&] { return manager.remove(worktree, std::nullopt, stop); }, Status::committed,
         "Worktree removal was cancelled before anything was deleted."},
    };
    const auto calls = runner->calls().size();
    for (const auto& [name, run, status, message] : operations) {
        const auto outcome = run();
        EXPECT_EQ(outcome.status, status) << name;
        EXPECT_EQ(outcome.message, message) << name;
    }
    const auto listing = manager.removalListing(worktree, stop);
    // Cancelled counts as failed as well, so code that only looks at `failed` does not take the
    // empty result for a clean folder.
    EXPECT_TRUE(listing.cancelled && listing.failed);
    EXPECT_TRUE(listing.fingerprint.empty());
    const auto report =
        CombinedDiffReviewBuilder(runner, SecretRedactor()).build(taskID, repo.string(), *worktree.baseRevision, stop);
    EXPECT_FALSE(report.passed);
    // A lone finding explains why the report did not pass; without it the report would fail for no
    // stated reason.
    EXPECT_EQ(report.findings, std::vector<std::string>{std::string(CombinedDiffReviewBuilder::cancelledFinding)});
    EXPECT_TRUE(report.commands.empty());
    EXPECT_EQ(runner->calls().size(), calls);
    EXPECT_FALSE(pathExists(planned(AgentRole::reviewer).path));
    EXPECT_EQ(readFile(std::filesystem::path(worktree.path) / "README.md"), "work\n");
}

TEST_F(WorktreeLifecycleTest, AStopEndsTheRunningCommandAtOnceAndIsNeverASuccess) {
    auto worktree = created();
    // A file-system monitor that never answers keeps every status and diff waiting.
    TemporaryDirectory scripts;
    const auto marker = scripts.path() / "monitor-started";
    const auto monitor = scripts.writeExecutable("monitor", sleeperScript(marker));
    // Set after the worktree exists, since creation runs a status too and would hang on the
    // monitor. Linked worktrees share this configuration, so it also holds inside the worktree.
    gitOutput(repo.path(), {"config", "core.fsmonitor", monitor.string()});
    const auto stopWhileWaiting = [&](const std::function<void(std::stop_token)>& operation) {
        // The marker of the round before must go first. If it were still there, the stop would be
        // requested at once, perhaps before any command had started.
        std::filesystem::remove(marker);
        std::stop_source stop;
        const auto started = std::chrono::steady_clock::now();
        {
            // The inner scope joins the stopper before `stop` is checked and before it is
            // destroyed, as the thread holds a reference to it.
            const auto stopper = stopOnceWritten(marker, stop);
            operation(stop.get_token());
        }
        // Proves that the monitor really started; otherwise the operation might have ended by
        // itself and the test would show nothing.
        EXPECT_TRUE(stop.stop_requested());
        // The monitor sleeps for 60 seconds, so less than 30 means that the wait was cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    };

    stopWhileWaiting([&](std::stop_token stop) {
        const auto outcome = manager.inspect(worktree, stop);
        EXPECT_EQ(outcome.status, Status::ready);
        EXPECT_EQ(outcome.message, "Worktree inspection was cancelled; the record was not refreshed.");
        ASSERT_TRUE(outcome.lastEvidence && outcome.lastEvidence->exitCode);
        // The interrupted command stays in the evidence with a code other than zero, so it cannot
        // be read as a completed status.
        EXPECT_NE(*outcome.lastEvidence->exitCode, 0);
        EXPECT_TRUE(outcome.lastEvidence->command.ends_with(" status --porcelain --untracked-files=normal"));
    });
    stopWhileWaiting([&](std::stop_token stop) {
        const auto outcome = manager.remove(worktree, std::nullopt, stop);
        EXPECT_EQ(outcome.status, Status::ready);
        EXPECT_EQ(outcome.message, "Worktree removal was cancelled before anything was deleted.");
    });
    stopWhileWaiting([&](std::stop_token stop) {
        const auto report = CombinedDiffReviewBuilder(runner, SecretRedactor())
                                .build(taskID, repo.string(), *worktree.baseRevision, stop);
        EXPECT_FALSE(report.passed);
        EXPECT_EQ(report.findings, std::vector<std::string>{std::string(CombinedDiffReviewBuilder::cancelledFinding)});
        // Some commands had finished and others were not started. The last one recorded is the one
        // the stop ended, which is why its exit code must not be zero.
        ASSERT_GT(report.commands.size(), 2U);
        ASSERT_LT(report.commands.size(), 13U);
        EXPECT_NE(report.commands.back().exitCode, std::optional<std::int32_t>(0));
    });
    EXPECT_TRUE(pathExists(worktree.path));
    // The monitor went with the command's group.
    EXPECT_TRUE(waitUntilNoneRuns(readPids(scripts.path() / "monitor-started.pids", 3)));
}

TEST_F(WorktreeLifecycleTest, AStopDuringAMergeLeavesTheMainTreeAsGitsOwnAbortLeavesIt) {
    const auto worktree = committedWith(AgentRole::implementer, "feature.txt", "feature\n");
    // Git runs the message hook with the merge written to the index and MERGE_HEAD in place.
    TemporaryDirectory scripts;
    const auto marker = scripts.path() / "hook-started";
    // Installed after committedWith, because linked worktrees share the hooks and the worktree's
    // own commit would have waited here as well.
    const auto hook = repo.write(".git/hooks/commit-msg", sleeperScript(marker));
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    const auto head = headOf(repo.string());

    std::stop_source stop;
    ManagedWorktree outcome;
    {
        const auto stopper = stopOnceWritten(marker, stop);
        outcome = manager.merge(worktree, stop.get_token());
    }
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_EQ(outcome.message, "Git merge was cancelled; the partial merge was aborted. No force or reset was used.");
    // The record stays committed, not failed, which is what allows the second merge below.
    EXPECT_EQ(outcome.status, Status::committed);
    EXPECT_FALSE(outcome.mergedAt);
    ASSERT_TRUE(outcome.lastEvidence);
    // The evidence shows the merge that was stopped, although the abort ran after it and is the
    // last call on the runner.
    EXPECT_NE(outcome.lastEvidence->command.find(" merge --no-ff --no-edit "), std::string::npos);
    EXPECT_TRUE(hasWords(runner->calls().back().arguments, {"merge", "--abort"}));
    EXPECT_TRUE(waitUntilNoneRuns(readPids(scripts.path() / "hook-started.pids", 1)));

    EXPECT_EQ(headOf(repo.string()), head);
    // MERGE_HEAD marks a merge in progress. If it were left behind, git would refuse the next
    // merge.
    EXPECT_FALSE(pathExists(repo.path() / ".git/MERGE_HEAD"));
    EXPECT_FALSE(pathExists(repo.path() / "feature.txt"));
    EXPECT_EQ(gitOutput(repo.string(), {"status", "--porcelain"}), "");

    // Nothing was merged, so the committed branch merges once the hook lets it.
    std::filesystem::remove(hook);
    // The record from the cancelled attempt is used here, not the original, to show that it can be
    // carried on with directly.
    const auto merged = manager.merge(outcome);
    EXPECT_EQ(merged.status, Status::merged) << merged.message;
}

}  // namespace
