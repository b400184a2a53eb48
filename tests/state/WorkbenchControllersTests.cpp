/*
 * Runs the hub's pipeline, agent and workspace controllers against a freshly made repository and
 * checks what they leave in the hub's state and in its SQLite store. The tests plant fields with
 * set or update, call a controller method and read the state back. Work that a controller hands to
 * a worker shows up only after HubWorld::settle. What was saved is read through a second
 * LocalSQLiteStore on the same path, once the store writer has been flushed.
 */
#include "HubWorld.hpp"
#include "PlanFixtures.hpp"

#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::HubWorld;
namespace fs = std::filesystem;

// The hub is settled before a test body runs, so that work begun by the bootstrap cannot land
// later on top of the fields a test plants.
class WorkbenchControllersTests : public ::testing::Test {
protected:
    void SetUp() override {
        project = world.makeRepository("controlled");
        // Has to come before the bootstrap, which receives this environment and makes the folder
        // the hub's project and first roster entry.
        world.environment.currentDirectory = project;
        hub = world.bootstrap();
        ASSERT_TRUE(HubWorld::settle(*hub));
    }
    void TearDown() override { world.runner->letGoAll(); }

    /// A persistent session of the current task in the selected project, resumable unless told otherwise.
    ExternalAgentSession session(CodexAppServerTranscriptStatus status, std::optional<std::string> thread = "thread",
                                 std::optional<Uuid> taskID = std::nullopt) const {
        ExternalAgentSession made(Uuid::random(), taskID.value_or(hub->state().taskRun.id), std::nullopt, std::nullopt,
                                  "agent", AgentRole::reviewer, project, std::nullopt, std::move(thread), std::nullopt,
                                  1, startTime, startTime, *world.clock);
        // The status is set afterwards because the constructor call carries none.
        made.transcript.status = status;
        return made;
    }

    // Declared before the hub, so it is destroyed after it: the hub may use the world's runner and
    // clock until its own end.
    HubWorld world;
    const Date startTime = wholeSeconds(test::hubTestTime);
    std::string project;
    std::unique_ptr<WorkbenchViewModel> hub;
};

TEST_F(WorkbenchControllersTests, TheCapabilityBoardIsRebuiltWithThePlanningSurfaces) {
    // Emptied first, so that the sizes checked below can only come from the refresh and not from
    // the bootstrap.
    hub->set<WorkbenchField::advancedCapabilities>({});
    hub->set<WorkbenchField::worktreePlans>({});
    hub->set<WorkbenchField::appServerPlan>(std::nullopt);
    hub->pipeline().refreshAdvancedCapabilities();
    const auto& state = hub->state();
    EXPECT_EQ(state.advancedCapabilities.size(), 24u);
    ASSERT_EQ(state.worktreePlans.size(), state.taskRun.roles.size());
    for (std::size_t index = 0; index < state.worktreePlans.size(); ++index) {
        // The plans follow the order of the roles, one for each, so both lists can be read by the
        // same index.
        EXPECT_EQ(state.worktreePlans[index].role, state.taskRun.roles[index]);
    }
    EXPECT_FALSE(state.agentWorkItems.empty());
    EXPECT_TRUE(state.appServerPlan.has_value());
}

TEST_F(WorkbenchControllersTests, RoutesDriftingFromAnActivePlanMakeItStaleAndSaveItsFreshSelections) {
    const auto active = test::chainRevision(hub->state().taskRun.id, 2, PlanRevisionState::active);
    hub->set<WorkbenchField::goalPlanRevision>(active);
    // The revision stands both as the current one and as the only history entry. The refresh has
    // to change both copies alike: the history still has one entry, and it equals the current
    // revision.
    hub->set<WorkbenchField::goalPlanHistory>({active});

    hub->pipeline().refreshModelRoutes();
    const auto& state = hub->state();
    EXPECT_EQ(state.modelRoutes.size(), 8u);
    ASSERT_TRUE(state.goalPlanRevision.has_value());
    // The same id with a new state shows that the revision is marked in place rather than replaced
    // by another.
    EXPECT_EQ(state.goalPlanRevision->id, active.id);
    EXPECT_EQ(state.goalPlanRevision->state, PlanRevisionState::stale);
    ASSERT_EQ(state.goalPlanHistory.size(), 1u);
    EXPECT_EQ(state.goalPlanHistory[0], *state.goalPlanRevision);
    ASSERT_EQ(state.modelSelectionRecords.size(), 2u);

    // Writes are queued, so without the flush the second connection could read the store before
    // they are made.
    hub->storeWriter()->flush();
    LocalSQLiteStore reread(hub->storeWriter()->path());
    const auto revisions = reread.fetchPlanRevisions();
    ASSERT_EQ(revisions.size(), 1u);
    EXPECT_EQ(revisions[0].state, PlanRevisionState::stale);
    EXPECT_EQ(reread.fetchModelSelectionRecords().size(), 2u);

    // A stale revision is not looked at again.
    const auto before = hub->state();
    // The whole state is compared, so a repeated refresh that added two more selection records,
    // making four, would fail here.
    hub->pipeline().refreshModelRoutes();
    EXPECT_EQ(hub->state(), before);
}

TEST_F(WorkbenchControllersTests, TheSupervisorSnapshotIsRebuiltAndSavedOnlyWithAStore) {
    const auto agent = session(CodexAppServerTranscriptStatus::completed);
    hub->set<WorkbenchField::externalAgentSessions>({agent});
    const SupervisorQueueItem first(Uuid::random(), agent.id, "first follow-up", SupervisorQueueItemState::queued,
                                    std::nullopt, startTime, startTime);
    const SupervisorQueueItem second(Uuid::random(), agent.id, "second follow-up", SupervisorQueueItemState::queued,
                                     std::nullopt, startTime, startTime);
    // The queue is keyed by session. Both items lie under one session, and the snapshot lists them
    // in one flat queue of two.
    hub->set<WorkbenchField::queuedExternalAgentFollowUps>({{agent.id, {first, second}}});

    hub->agents().persistSupervisorSnapshot();
    const auto& snapshot = hub->state().supervisorSnapshot;
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->taskID, hub->state().taskRun.id);
    ASSERT_EQ(snapshot->sessions.size(), 1u);
    EXPECT_EQ(snapshot->sessions[0].sessionID, agent.id);
    EXPECT_EQ(snapshot->queueItems.size(), 2u);
    EXPECT_EQ(snapshot->updatedAt, startTime);

    hub->storeWriter()->flush();
    LocalSQLiteStore reread(hub->storeWriter()->path());
    const auto stored = reread.fetchSupervisorSnapshots();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], *snapshot);

    HubWorld storeless;
    storeless.environment.currentDirectory = storeless.makeFolder("storeless");
    // The data home is an ordinary file, so no folder can be created beneath it and this hub comes
    // up without a store.
    storeless.environment.variables["XDG_DATA_HOME"] = storeless.directory.write("no-data", "file").string();
    auto withoutStore = storeless.bootstrap();
    withoutStore->set<WorkbenchField::externalAgentSessions>({agent});
    withoutStore->agents().persistSupervisorSnapshot();
    // Without a store the snapshot is not even built in memory, although the session it would list
    // is there.
    EXPECT_FALSE(withoutStore->state().supervisorSnapshot.has_value());
    ASSERT_TRUE(HubWorld::settle(*withoutStore));
}

TEST_F(WorkbenchControllersTests, AddingToTheRosterRefusesARepeatAndWaitsForARunningPlan) {
    auto& workspace = hub->workspace();
    const auto link = (world.directory.path() / "link-to-controlled").string();
    // The link is another spelling of a folder already on the roster. A comparison of the plain
    // path texts would let it in as a second entry.
    fs::create_directory_symlink(project, link);
    workspace.addOrchestrationProject(link);
    EXPECT_EQ(hub->state().statusMessage, "Project is already in the orchestration roster");
    EXPECT_EQ(hub->state().orchestrationProjects.size(), 1u);

    const auto other = world.makeRepository("other");
    CrossProjectOrchestrationPlan plan;
    plan.status = CrossProjectPlanStatus::running;
    // A running plan blocks adding as well as inspecting. The same folder is accepted further down
    // once the plan is completed, so the refusal here is due to the plan alone.
    hub->set<WorkbenchField::crossProjectPlan>(plan);
    workspace.addOrchestrationProject(other);
    EXPECT_EQ(hub->state().statusMessage, "Project-roster edits are disabled while a cross-project plan is running");
    workspace.inspectOrchestrationProject(hub->state().orchestrationProjects[0].id);
    EXPECT_EQ(hub->state().statusMessage,
              "Project preflight refresh is disabled while a cross-project plan is running");
    EXPECT_EQ(hub->state().orchestrationProjects.size(), 1u);

    plan.status = CrossProjectPlanStatus::completed;
    hub->set<WorkbenchField::crossProjectPlan>(plan);
    // A marker text: if the add wrote any message of its own, the marker would be gone.
    hub->set<WorkbenchField::statusMessage>("unchanged");
    workspace.addOrchestrationProject(other);
    // Adding says nothing itself; the inspection reports when it ends.
    EXPECT_EQ(hub->state().statusMessage, "unchanged");
    ASSERT_EQ(hub->state().orchestrationProjects.size(), 2u);
    // Read before settling, while the entry still has its initial values; the inspection fills in
    // the availability and the message later.
    const auto& added = hub->state().orchestrationProjects[1];
    EXPECT_EQ(added.path, other);
    EXPECT_EQ(added.displayName, "other");
    EXPECT_EQ(added.gitStatus, "not inspected");
    EXPECT_EQ(added.message, "Project target added.");
    EXPECT_EQ(added.dependencyProjectIDs, std::vector<Uuid>{});
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_TRUE(hub->state().orchestrationProjects[1].available);
    EXPECT_EQ(hub->state().statusMessage, hub->state().orchestrationProjects[1].message);
}

TEST_F(WorkbenchControllersTests, AnInspectionRunsOnceAtATimeAndKeepsWhatWasEditedMeanwhile) {
    auto& workspace = hub->workspace();
    const auto entryID = hub->state().orchestrationProjects[0].id;
    hub->set<WorkbenchField::statusMessage>("unchanged");
    // An id that is not on the roster is ignored without a message and without starting a worker.
    workspace.inspectOrchestrationProject(Uuid::random());
    EXPECT_EQ(hub->state().statusMessage, "unchanged");
    EXPECT_EQ(hub->tasks().workerCount(), 0u);

    // Commands in this folder now wait, which stops the inspection midway. Waiting for its first
    // command makes sure that the repeated request really meets a running one.
    world.runner->hold(project);
    workspace.inspectOrchestrationProject(entryID);
    ASSERT_TRUE(world.runner->waitForCommandIn(project));
    workspace.inspectOrchestrationProject(entryID);
    EXPECT_EQ(hub->tasks().workerCount(), 1u);
    EXPECT_EQ(hub->state().projectInspectionIDs, WorkbenchIDSet{entryID});

    const auto dependency = Uuid::random();
    // Two kinds of edit during the inspection: the dependency is not something it determines and
    // must survive, while the availability is its own result and must turn from false to true.
    // Writing back an entry copied at the start would lose the dependency.
    hub->update<WorkbenchField::orchestrationProjects>([&](std::vector<OrchestrationProject>& roster) {
        roster[0].dependencyProjectIDs = std::vector<Uuid>{dependency};
        roster[0].available = false;
    });
    world.runner->letGo(project);
    ASSERT_TRUE(HubWorld::settle(*hub));
    const auto& entry = hub->state().orchestrationProjects[0];
    EXPECT_TRUE(entry.available);
    EXPECT_EQ(entry.dependencyProjectIDs, std::vector<Uuid>{dependency});
    EXPECT_TRUE(hub->state().projectInspectionIDs.empty());
}

TEST_F(WorkbenchControllersTests, TheReviewFeedbackTargetIsKeptWhileEligibleElseTheFirstEligibleSession) {
    const auto otherTask = session(CodexAppServerTranscriptStatus::completed, "thread", Uuid::random());
    const auto running = session(CodexAppServerTranscriptStatus::running);
    const auto waiting = session(CodexAppServerTranscriptStatus::needsInput);
    const auto threadless = session(CodexAppServerTranscriptStatus::completed, std::nullopt);
    const auto first = session(CodexAppServerTranscriptStatus::completed);
    auto second = session(CodexAppServerTranscriptStatus::failed);
    // The first four are each ineligible for one reason: another task, still running, waiting for
    // input, no thread to resume. A failed session with a thread remains eligible, and the list
    // order is kept.
    hub->set<WorkbenchField::externalAgentSessions>({otherTask, running, waiting, threadless, first, second});

    auto& workspace = hub->workspace();
    const auto eligible = workspace.diffFeedbackEligibleSessions();
    ASSERT_EQ(eligible.size(), 2u);
    EXPECT_EQ(eligible[0].id, first.id);
    EXPECT_EQ(eligible[1].id, second.id);

    workspace.ensureDiffFeedbackSessionSelection();
    EXPECT_EQ(hub->state().diffFeedbackSessionID, first.id);
    // The second session is kept although the first is eligible too and comes earlier; the
    // fallback applies only when the selection itself is not eligible.
    hub->set<WorkbenchField::diffFeedbackSessionID>(second.id);
    workspace.ensureDiffFeedbackSessionSelection();
    EXPECT_EQ(hub->state().diffFeedbackSessionID, second.id);

    // The selected session stops being eligible while still in the list, so the selection falls
    // back to the first.
    second.transcript.status = CodexAppServerTranscriptStatus::needsInput;
    hub->set<WorkbenchField::externalAgentSessions>({first, second});
    workspace.ensureDiffFeedbackSessionSelection();
    EXPECT_EQ(hub->state().diffFeedbackSessionID, first.id);

    // With no eligible session left the selection is cleared, not left pointing at an id that is
    // gone.
    hub->set<WorkbenchField::externalAgentSessions>({running});
    workspace.ensureDiffFeedbackSessionSelection();
    EXPECT_FALSE(hub->state().diffFeedbackSessionID.has_value());
}

}  // namespace
}  // namespace tolvarine
