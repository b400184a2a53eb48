// The workspace's managed worktrees on a real hub and real git: planning per role, the life cycle one step
// at a time up to the merge and its combined review, the removal listing the user confirms (for its own
// worktree only), the combined
// review's baseline, the model-call gate in front of every step, and a step that ends after a switch.
#include "ApprovedTaskTest.hpp"
#include "StateRecords.hpp"

#include "foundation/Text.hpp"
#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkspaceController.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvarine {
namespace {

using test::HubWorld;
using Status = ManagedWorktreeStatus;
namespace fs = std::filesystem;

// Takes managed worktrees through real git, from the plan to a merge or a removal, and follows
// each one by id in the hub's state. A step is started on the controller and ends later: its id
// enters worktreeOperationIDs at the call and leaves when the result lands, so stepped() waits for
// the hub to settle and then reads the record again. Holding the commands of one folder freezes a
// step halfway, which lets a test start others or switch projects meanwhile. The gate tests at the
// end use a fixture of their own, without the approval that lets steps start.
class WorkspaceWorktreeTests : public test::ApprovedTaskTest {
protected:
    void SetUp() override {
        test::ApprovedTaskTest::SetUp();
        // Ignored files the removal listing must show, and an identity for the commits and the merge.
        world.directory.write("projects/project/.gitignore", ".env\nbuild/\n");
        // The rules are committed so that worktrees checked out from this repository have them
        // too; without that, .env and build/ would show there as plain untracked files.
        test::gitOutput(project, {"add", ".gitignore"});
        // This commit names its author on the command line because the repository gets its own
        // identity only in the next two calls.
        test::gitOutput(project, {"-c", "user.name=Hub Tester", "-c", "user.email=hub@example.invalid", "commit", "-q",
                                  "-m", "ignore"});
        test::gitOutput(project, {"config", "user.name", "Hub Tester"});
        test::gitOutput(project, {"config", "user.email", "hub@example.invalid"});
    }

    WorkspaceController& workspace() { return hub->workspace(); }

    /// Plans the task's worktrees and returns the one of `role`.
    ManagedWorktree planned(AgentRole role = AgentRole::implementer) {
        // Cuts the task down to the one role, so that no other role is planned along with it. A
        // function that returns a value cannot use ASSERT, hence the recorded failure and the
        // blank record at the end.
        hub->update<WorkbenchField::taskRun>([&](TaskRun& task) { task.roles = {role}; });
        workspace().prepareManagedWorktrees();
        for (const auto& worktree : hub->state().managedWorktrees) {
            if (worktree.role == role) return worktree;
        }
        ADD_FAILURE() << "no worktree planned for the role";
        return {};
    }

    /// Runs `step` on the worktree and waits until its record (and a merge's review) landed.
    ManagedWorktree stepped(const Uuid& worktreeID, void (WorkspaceController::*step)(const Uuid&)) {
        (workspace().*step)(worktreeID);
        // The step must be registered as soon as the call returns. If it was refused instead, the
        // status message printed here tells why.
        EXPECT_TRUE(hub->state().worktreeOperationIDs.contains(worktreeID)) << hub->state().statusMessage;
        EXPECT_TRUE(HubWorld::settle(*hub));
        EXPECT_FALSE(hub->state().worktreeOperationIDs.contains(worktreeID));
        // Read again by id, because copies taken before the step keep their old status.
        return worktree(worktreeID);
    }

    // An unknown id gives a default record rather than a failure, so the caller's own check of the
    // status or path has to catch it.
    ManagedWorktree worktree(const Uuid& worktreeID) const {
        for (const auto& worktree : hub->state().managedWorktrees) {
            if (worktree.id == worktreeID) return worktree;
        }
        return {};
    }

    std::string head() const { return trimmed(test::gitOutput(project, {"rev-parse", "HEAD"})); }

    static void write(const ManagedWorktree& worktree, const std::string& file, const std::string& text) {
        const auto path = fs::path(worktree.path) / file;
        fs::create_directories(path.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the text is written
        // out before the next git command looks.
        std::ofstream(path) << text;
    }
};

TEST_F(WorkspaceWorktreeTests, EachRoleOfTheTaskGetsOnePlannedWorktreeInThisProject) {
    // Another task's worktree, and this task's under another root, do not count.
    auto elsewhere = hub->services().worktreeLifecycle.plan(hub->state().taskRun.id, AgentRole::reviewer,
                                                            world.makeRepository("elsewhere"));
    // Both seeded records are for the reviewer. If either counted, the second case below would
    // find the reviewer served and plan nothing.
    auto otherTask = hub->services().worktreeLifecycle.plan(Uuid::random(), AgentRole::reviewer, project);
    hub->set<WorkbenchField::managedWorktrees>({elsewhere, otherTask});

    struct Case {
        std::vector<AgentRole> roles;
        std::vector<AgentRole> added;
    };
    using enum AgentRole;
    // The cases build on each other. Chief and router get no worktree of their own, so the first
    // falls back to an implementer; the second already has that one, drops the repeated reviewer
    // and plans a single one; the third finds both present.
    const Case cases[] = {
        {{chief, router}, {implementer}},
        {{reviewer, implementer, reviewer, chief}, {reviewer}},
        {{implementer, reviewer}, {}},
    };
    for (const auto& planning : cases) {
        const auto before = hub->state().managedWorktrees.size();
        hub->update<WorkbenchField::taskRun>([&](TaskRun& task) { task.roles = planning.roles; });
        workspace().prepareManagedWorktrees();
        const auto& worktrees = hub->state().managedWorktrees;
        ASSERT_EQ(worktrees.size(), before + planning.added.size());
        for (std::size_t index = 0; index < planning.added.size(); ++index) {
            const auto& added = worktrees[before + index];
            EXPECT_EQ(added.role, planning.added[index]);
            EXPECT_EQ(added.status, Status::planned);
            EXPECT_EQ(added.createdAt, wholeSeconds(added.createdAt));
        }
        EXPECT_EQ(hub->state().statusMessage, planning.added.empty()
                                                  ? std::string(WorkspaceController::worktreesAlreadyPlannedMessage)
                                                  : "Planned " + std::to_string(planning.added.size()) +
                                                        " managed worktree(s); creation remains explicit");
    }
    drainStore();
    // The hub lists four by now, two seeded and two planned; the store returns two.
    EXPECT_EQ(reread().fetchManagedWorktrees().size(), 2u);
}

TEST_F(WorkspaceWorktreeTests, AWorktreeGoesFromCreationToAMergeFollowedByTheCombinedReview) {
    const auto id = planned().id;
    // Taken before anything is merged, since the merge moves HEAD and both the worktree and the
    // review have to name the older revision.
    const auto base = head();
    auto current = stepped(id, &WorkspaceController::createManagedWorktree);
    ASSERT_EQ(current.status, Status::ready) << current.message;
    EXPECT_EQ(current.baseRevision, base);
    EXPECT_EQ(hub->state().statusMessage, current.message);

    write(current, "src/upload.txt", "split\n");
    EXPECT_EQ(stepped(id, &WorkspaceController::inspectManagedWorktree).status, Status::changesPresent);
    EXPECT_EQ(stepped(id, &WorkspaceController::reviewManagedWorktree).status, Status::reviewed);
    EXPECT_EQ(stepped(id, &WorkspaceController::commitManagedWorktree).status, Status::committed);

    // The combined review follows from the merge without a call of its own, so by the time
    // stepped() returns both results must be in the state.
    current = stepped(id, &WorkspaceController::mergeManagedWorktree);
    ASSERT_EQ(current.status, Status::merged) << current.message;
    ASSERT_TRUE(hub->state().combinedDiffReview.has_value());
    const auto& review = *hub->state().combinedDiffReview;
    EXPECT_EQ(review.baseRevision, base);
    EXPECT_EQ(review.changedFiles, std::vector<std::string>{"src/upload.txt"});
    // Either verdict is accepted; what is fixed is that the review's sentence is added to the
    // merge's message and does not replace it.
    EXPECT_EQ(hub->state().statusMessage, current.message + (review.passed ? " Combined diff review passed."
                                                                           : " Combined diff review needs attention."));

    // What the hub shows is what it keeps.
    drainStore();
    auto store = reread();
    EXPECT_EQ(store.fetchManagedWorktrees().front(), current);
    EXPECT_EQ(store.fetchCombinedDiffReviewReports().front(), review);
}

TEST_F(WorkspaceWorktreeTests, AWorktreeRunsOneStepAtATimeAndOthersStartAtOnce) {
    hub->update<WorkbenchField::taskRun>([&](TaskRun& task) {
        task.roles = {AgentRole::implementer, AgentRole::reviewer};
    });
    workspace().prepareManagedWorktrees();
    const auto first = hub->state().managedWorktrees[0];
    const auto second = hub->state().managedWorktrees[1];

    // Holds the commands run in the first worktree's folder, and the wait below makes sure one has
    // arrived there. From then on that step is under way while the other calls are tried.
    world.runner->hold(first.path);
    workspace().createManagedWorktree(first.id);
    ASSERT_TRUE(world.runner->waitForCommandIn(first.path));
    const auto status = hub->state().statusMessage;
    EXPECT_EQ(status, "Running implementer worktree lifecycle operation...");
    // The first worktree is still busy, so both calls are dropped and the message of the running
    // step stays.
    workspace().inspectManagedWorktree(first.id);
    workspace().prepareWorktreeRemoval(first.id);
    EXPECT_EQ(hub->state().statusMessage, status);

    // An unknown id does nothing, and says nothing.
    workspace().createManagedWorktree(Uuid::random());
    EXPECT_EQ(hub->state().statusMessage, status);

    workspace().createManagedWorktree(second.id);
    // Waits for this one record, not for the hub to settle, since the first worktree's step is
    // held until letGo().
    ASSERT_TRUE(test::processEventsUntil([&] { return worktree(second.id).status == Status::ready; }))
        << hub->state().statusMessage;
    EXPECT_EQ(hub->state().worktreeOperationIDs, WorkbenchIDSet{first.id});
    world.runner->letGo(first.path);
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(worktree(first.id).status, Status::ready);
    EXPECT_TRUE(hub->state().worktreeOperationIDs.empty());
}

TEST_F(WorkspaceWorktreeTests, RemovalDeletesOnlyWhatTheConfirmedListingShowedAndKeepsTheBranch) {
    const auto id = planned().id;
    const auto created = stepped(id, &WorkspaceController::createManagedWorktree);
    ASSERT_EQ(created.status, Status::ready);
    // Two kinds of file: .env and build/ fall under the ignore rules, while notes.txt is
    // untracked. Confirming the listing covers the first kind only.
    write(created, ".env", "TOKEN=1\n");
    write(created, "build/out.o", "object\n");
    write(created, "notes.txt", "mine\n");

    // A running agent in the worktree blocks its removal, before anything else is asked.
    auto agent = test::storedSession(hub->state().taskRun.id, created.path, CodexAppServerTranscriptStatus::running);
    agent.worktreeID = id;
    hub->set<WorkbenchField::externalAgentSessions>({agent});
    workspace().removeManagedWorktree(id);
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::stopAgentBeforeRemovalMessage);
    EXPECT_TRUE(hub->state().worktreeOperationIDs.empty());
    agent.transcript.status = CodexAppServerTranscriptStatus::completed;
    hub->set<WorkbenchField::externalAgentSessions>({agent});

    workspace().prepareWorktreeRemoval(id);
    ASSERT_TRUE(HubWorld::settle(*hub));
    ASSERT_TRUE(hub->state().worktreeRemovalPreview.has_value());
    const auto preview = *hub->state().worktreeRemovalPreview;
    EXPECT_EQ(preview.worktreeID, id);
    // An ignored folder is listed as one entry, so build/out.o appears as build/.
    EXPECT_EQ(preview.listing.ignored, (std::vector<std::string>{".env", "build/"}));
    EXPECT_EQ(preview.listing.uncommitted, std::vector<std::string>{"notes.txt"});

    // Confirmed, but the untracked file still blocks it.
    auto current = stepped(id, &WorkspaceController::removeManagedWorktree);
    EXPECT_EQ(current.status, Status::removalBlocked) << current.message;
    EXPECT_TRUE(fs::exists(fs::path(created.path) / ".env"));
    // The attempt used up the listing even though it was blocked, so the next one needs a new
    // listing.
    EXPECT_FALSE(hub->state().worktreeRemovalPreview.has_value());

    // Without a new listing, the ignored files are not confirmed either.
    fs::remove(fs::path(created.path) / "notes.txt");
    // With notes.txt gone the ignored files are the obstacle left, and they block the removal
    // because the earlier confirmation no longer holds.
    current = stepped(id, &WorkspaceController::removeManagedWorktree);
    EXPECT_EQ(current.status, Status::removalBlocked) << current.message;
    EXPECT_TRUE(fs::exists(fs::path(created.path) / ".env"));

    workspace().prepareWorktreeRemoval(id);
    ASSERT_TRUE(HubWorld::settle(*hub));
    ASSERT_TRUE(hub->state().worktreeRemovalPreview.has_value());
    EXPECT_TRUE(hub->state().worktreeRemovalPreview->listing.uncommitted.empty());
    current = stepped(id, &WorkspaceController::removeManagedWorktree);
    EXPECT_EQ(current.status, Status::removed) << current.message;
    EXPECT_FALSE(fs::exists(created.path));
    // The name is looked for as a substring because git puts a marker or blanks before it in the
    // branch list.
    EXPECT_NE(test::gitOutput(project, {"branch", "--list", created.branchName}).find(created.branchName),
              std::string::npos);
}

// The listing shown for one worktree confirms that worktree's removal only: another worktree with the same
// ignored file keeps it, and says it was not confirmed.
TEST_F(WorkspaceWorktreeTests, TheListingOfOneWorktreeConfirmsNoOtherRemoval) {
    hub->update<WorkbenchField::taskRun>([&](TaskRun& task) {
        task.roles = {AgentRole::implementer, AgentRole::reviewer};
    });
    workspace().prepareManagedWorktrees();
    ASSERT_EQ(hub->state().managedWorktrees.size(), 2u);
    const auto shownID = hub->state().managedWorktrees[0].id;
    const auto otherID = hub->state().managedWorktrees[1].id;
    // Both get the same ignored file, so file names alone could not tell the two removals apart;
    // the listing's worktreeID has to.
    for (const auto& id : {shownID, otherID}) {
        const auto made = stepped(id, &WorkspaceController::createManagedWorktree);
        ASSERT_EQ(made.status, Status::ready) << made.message;
        write(made, ".env", "TOKEN=1\n");
    }
    workspace().prepareWorktreeRemoval(shownID);
    ASSERT_TRUE(HubWorld::settle(*hub));
    ASSERT_EQ(hub->state().worktreeRemovalPreview->worktreeID, shownID);

    const auto other = stepped(otherID, &WorkspaceController::removeManagedWorktree);
    EXPECT_EQ(other.status, Status::removalBlocked);
    EXPECT_EQ(other.message,
              "Removal blocked because it would delete 1 ignored file(s) or folder(s) that were not confirmed: .env.");
    EXPECT_TRUE(fs::exists(fs::path(other.path) / ".env"));

    // The listing still stands for its own worktree.
    ASSERT_TRUE(hub->state().worktreeRemovalPreview.has_value());
    // This goes through on the listing made before the other attempt: a refusal for another
    // worktree does not use it up, while a blocked removal of its own worktree would have.
    const auto shown = stepped(shownID, &WorkspaceController::removeManagedWorktree);
    EXPECT_EQ(shown.status, Status::removed) << shown.message;
    EXPECT_FALSE(fs::exists(shown.path));
    EXPECT_TRUE(fs::exists(fs::path(other.path) / ".env"));
}

TEST_F(WorkspaceWorktreeTests, TheCombinedReviewStartsFromTheEarliestMergedWorktreeElseTheRosterBaseline) {
    const auto taskID = hub->state().taskRun.id;
    // Fixed before the two changes, so a review from here sees 2 files: src/a.txt through the
    // commit and README.md through the working tree.
    const auto base = head();
    // One change committed since the base, one still in the working tree.
    world.directory.write("projects/project/src/a.txt", "a\n");
    test::gitOutput(project, {"add", "src/a.txt"});
    test::gitOutput(project, {"commit", "-q", "-m", "a"});
    world.directory.write("projects/project/README.md", "# project, changed\n");
    const auto merged = [&](Date created, std::optional<std::string> baseRevision) {
        auto record = test::recordOf<ManagedWorktree>(taskID);
        record.createdAt = created;
        record.mergedAt = created;
        record.baseRevision = std::move(baseRevision);
        return record;
    };
    const auto early = test::fixtureTime;
    const auto late = early + std::chrono::hours(1);
    auto roster = hub->state().orchestrationProjects;
    ASSERT_EQ(roster.size(), 1u);

    struct Case {
        const char* name;
        std::vector<ManagedWorktree> worktrees;
        std::optional<std::string> rosterBaseline;
        std::optional<std::string> expected;
    };
    // In the fourth case the earlier record stands second in the list, so the choice goes by time
    // and not by position. In the last one the earliest has no base, and the review falls back to
    // the roster's baseline instead of trying the later record.
    const Case cases[] = {
        {"none", {}, std::nullopt, std::nullopt},
        {"empty roster baseline", {}, std::string(), std::nullopt},
        {"roster", {}, base, base},
        {"earliest created", {merged(late, "unknown-revision"), merged(early, base)}, std::nullopt, base},
        {"earliest has no base", {merged(late, "unknown-revision"), merged(early, std::nullopt)}, base, base},
    };
    for (const auto& review : cases) {
        SCOPED_TRACE(review.name);
        hub->set<WorkbenchField::managedWorktrees>(review.worktrees);
        roster.front().baselineRevision = review.rosterBaseline;
        hub->set<WorkbenchField::orchestrationProjects>(roster);
        // Cleared on each pass, or a report from the case before could satisfy the checks.
        hub->set<WorkbenchField::combinedDiffReview>(std::nullopt);
        workspace().reviewCombinedDiff();
        if (!review.expected) {
            EXPECT_EQ(hub->state().statusMessage, WorkspaceController::noCombinedReviewBaselineMessage);
            // Without a baseline no background work may start, so there is nothing to wait for.
            EXPECT_EQ(hub->tasks().workerCount(), 0u);
            continue;
        }
        EXPECT_EQ(hub->state().statusMessage, WorkspaceController::reviewingCombinedDiffMessage);
        ASSERT_TRUE(HubWorld::settle(*hub));
        ASSERT_TRUE(hub->state().combinedDiffReview.has_value());
        const auto& report = *hub->state().combinedDiffReview;
        EXPECT_EQ(report.baseRevision, *review.expected);
        EXPECT_EQ(report.changedFiles.size(), 2u);
        EXPECT_EQ(hub->state().statusMessage, report.passed ? "Combined diff review passed for 2 file(s)"
                                                            : std::string("Combined diff review needs attention"));
    }
}

TEST_F(WorkspaceWorktreeTests, AStepThatEndsAfterASwitchIsKeptInTheProjectItStartedIn) {
    const auto record = planned();
    const auto id = record.id;
    drainStore();
    // The path is noted now because storeWriter() gives the other project's store after the
    // switch. The drain before it puts the planned record into this one.
    const auto storePath = hub->storeWriter()->path();
    world.runner->hold(record.path);
    workspace().createManagedWorktree(id);
    ASSERT_TRUE(world.runner->waitForCommandIn(record.path));
    // The switch happens while the step's git command is held, so its result arrives when the hub
    // already shows another project.
    ASSERT_TRUE(HubWorld::switchProject(*hub, world.makeRepository("other")));
    const auto otherStorePath = hub->storeWriter()->path();
    world.runner->letGo(record.path);
    ASSERT_TRUE(HubWorld::settle(*hub));

    EXPECT_TRUE(hub->state().managedWorktrees.empty());
    EXPECT_TRUE(hub->state().worktreeOperationIDs.empty());
    EXPECT_TRUE(LocalSQLiteStore(otherStorePath).fetchManagedWorktrees().empty());
    const auto kept = LocalSQLiteStore(storePath).fetchManagedWorktrees();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().id, id);
    // A changed message shows that the step's result was saved, not just the record from planning.
    // Whether the creation succeeded is left open.
    EXPECT_NE(kept.front().message, "Worktree planned; no local mutation has run.");
}

TEST_F(WorkspaceWorktreeTests, ACombinedReviewThatEndsAfterASwitchIsKeptInTheProjectItStartedIn) {
    auto roster = hub->state().orchestrationProjects;
    ASSERT_EQ(roster.size(), 1u);
    // No worktree has been merged here, so the review takes its start from the roster's baseline.
    roster.front().baselineRevision = head();
    hub->set<WorkbenchField::orchestrationProjects>(roster);
    drainStore();
    const auto storePath = hub->storeWriter()->path();
    const auto root = hub->state().selectedProjectPath;
    // The runner may have run commands already, so the wait below is for the count to grow past
    // this number.
    const auto before = world.runner->commands().size();
    world.runner->hold(root);
    workspace().reviewCombinedDiff();
    ASSERT_TRUE(test::processEventsUntil([&] { return world.runner->commands().size() > before; }));
    ASSERT_TRUE(HubWorld::switchProject(*hub, world.makeRepository("other")));
    const auto otherStorePath = hub->storeWriter()->path();
    world.runner->letGo(root);
    ASSERT_TRUE(HubWorld::settle(*hub));

    EXPECT_FALSE(hub->state().combinedDiffReview.has_value());
    EXPECT_TRUE(LocalSQLiteStore(otherStorePath).fetchCombinedDiffReviewReports().empty());
    EXPECT_EQ(LocalSQLiteStore(storePath).fetchCombinedDiffReviewReports().size(), 1u);
}

// Built on HubTest directly, because ApprovedTaskTest would supply the approval whose absence is
// tested here.
class WorkspaceWorktreeGateTests : public test::HubTest {};

TEST_F(WorkspaceWorktreeGateTests, WithoutAnApprovedResearchNoStepStartsAndOnlyTheGateSpeaks) {
    hub->workspace().prepareManagedWorktrees();
    // Planning is not behind the gate, so there is a record to try the steps on.
    ASSERT_FALSE(hub->state().managedWorktrees.empty());
    const auto worktree = hub->state().managedWorktrees.front();
    for (const auto step : {&WorkspaceController::createManagedWorktree, &WorkspaceController::removeManagedWorktree}) {
        (hub->workspace().*step)(worktree.id);
        EXPECT_EQ(hub->state().statusMessage, "Research current task plugins and Skills before execution");
        EXPECT_TRUE(hub->state().worktreeOperationIDs.empty());
    }
    hub->workspace().reviewCombinedDiff();
    EXPECT_EQ(hub->state().statusMessage, "Research current task plugins and Skills before execution");
    // The refused steps must leave no trace on the record, neither in its status nor in its
    // message.
    EXPECT_EQ(hub->state().managedWorktrees.front(), worktree);
}

}  // namespace
}  // namespace tolvarine
