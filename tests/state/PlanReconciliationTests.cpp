// Plan checks and update proposals on a real hub and store: what a reconciliation publishes, keeps, saves
// and records, equal proposals taken up once, and an approval committed in one transaction before memory
// changes (refused, failed and retried).
#include "HubTest.hpp"
#include "PlanFixtures.hpp"
#include "StateRecords.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"
#include "planning/TaskUpdateOperationKind.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

class PlanReconciliationTests : public test::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        auto pack = hub->state().contextPack;
        pack.manifest = ContextManifest::make(Uuid::random(), hub->state().taskRun.id, ContextBudgetPlan{}, {}, "q",
                                              "i", hub->state().projectPolicy.policyHash, "t", "s",
                                              ContextManifestState::assembled, hub->now());
        hub->set<WorkbenchField::contextPack>(pack);
        // A knowledge snapshot that no revision of the fixtures was made under: the knowledge check fails.
        pipeline().refreshKnowledgeSnapshot();
        hub->set<WorkbenchField::executionRun>(
            ExecutionRun::make(test::makeEnvelope(Uuid::random(), hub->state().taskRun.id), TraceStatus::running, 0, 0,
                               0, TokenUsage::unavailable(), CostObservation::unavailable(), hub->now()));
    }

    /// A revision of the current task in `state`, shown and in the history.
    PlanRevision show(PlanRevisionState state, std::size_t tasks = 2) {
        auto revision = test::chainRevision(hub->state().taskRun.id, tasks, state);
        hub->set<WorkbenchField::goalPlanRevision>(revision);
        hub->update<WorkbenchField::goalPlanHistory>(
            [&](std::vector<PlanRevision>& history) { history.push_back(revision); });
        return revision;
    }

    /// A pending proposal against `base`, taken up already.
    TaskUpdateProposal pendingAgainst(const PlanRevision& base, std::vector<TaskUpdateOperation> operations = {}) {
        auto proposal = test::proposalAgainst(base, std::move(operations));
        hub->update<WorkbenchField::taskUpdateProposals>(
            [&](std::vector<TaskUpdateProposal>& proposals) { proposals.push_back(proposal); });
        return proposal;
    }

    std::size_t eventsNamed(std::string_view name) const {
        const auto& events = hub->state().executionEvents;
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                      [&](const ExecutionEvent& event) { return event.name == name; }));
    }
};

TEST_F(PlanReconciliationTests, ChecksArePublishedKeptAndAnEqualProposalIsTakenUpOnce) {
    hub->set<WorkbenchField::goalPlanRevision>(std::nullopt);
    pipeline().reconcileGoalPlan(TaskCheckTrigger::beforeDispatch, std::nullopt);
    EXPECT_FALSE(hub->state().planReconciliation.has_value());

    const auto proposed = show(PlanRevisionState::proposed);
    pipeline().reconcileGoalPlan(TaskCheckTrigger::contextCompleted, std::nullopt);
    ASSERT_TRUE(hub->state().planReconciliation.has_value());
    const auto first = *hub->state().planReconciliation;
    ASSERT_EQ(first.checks.size(), 8u);
    EXPECT_TRUE(first.hasBlockingFailure());
    ASSERT_TRUE(first.updateProposal.has_value());
    EXPECT_EQ(first.updateProposal->baseRevisionID, proposed.id);
    EXPECT_EQ(hub->state().taskCheckResults, first.checks);
    ASSERT_EQ(hub->state().taskUpdateProposals.size(), 1u);
    std::vector<std::string> lines;
    for (const auto& check : first.checks) {
        lines.push_back(enumString(check.definition.category) + ":" + enumString(check.status));
    }
    const auto& checkEvent = hub->state().executionEvents.back();
    EXPECT_EQ(checkEvent.name, "task.check");
    EXPECT_EQ(checkEvent.phase, ExecutionEventPhase::failed);
    EXPECT_EQ(checkEvent.fingerprint, PromptPrivacy::fingerprint(join(lines, "\n")));
    const auto& proposalEvent = hub->state().executionEvents[hub->state().executionEvents.size() - 2];
    EXPECT_EQ(proposalEvent.name, "task.update.proposed");
    EXPECT_EQ(proposalEvent.phase, ExecutionEventPhase::needsInput);
    EXPECT_EQ(proposalEvent.fingerprint, PromptPrivacy::fingerprint(join(first.updateProposal->reasonCodes, "\n")));

    // The same base and reasons again: one pending proposal, one proposal event, every check kept.
    pipeline().reconcileGoalPlan(TaskCheckTrigger::beforeDispatch, std::nullopt);
    EXPECT_EQ(hub->state().taskUpdateProposals.size(), 1u);
    EXPECT_EQ(hub->state().planReconciliation->updateProposal.has_value(), true);
    EXPECT_EQ(eventsNamed("task.update.proposed"), 1u);
    EXPECT_EQ(eventsNamed("task.check"), 2u);
    EXPECT_EQ(hub->state().taskCheckResults.size(), 16u);
    // Nothing of a proposed revision is saved.
    drainStore();
    EXPECT_TRUE(reread().fetchTaskCheckResults().empty());
    EXPECT_TRUE(reread().fetchTaskUpdateProposals().empty());

    // The same reasons on another base revision make a proposal of their own, and an active one's are saved.
    const auto active = show(PlanRevisionState::active);
    pipeline().reconcileGoalPlan(TaskCheckTrigger::bindingDrift, std::nullopt);
    ASSERT_EQ(hub->state().taskUpdateProposals.size(), 2u);
    EXPECT_EQ(hub->state().taskUpdateProposals[1].baseRevisionID, active.id);
    EXPECT_EQ(hub->state().taskUpdateProposals[1].reasonCodes, hub->state().taskUpdateProposals[0].reasonCodes);
    drainStore();
    EXPECT_EQ(reread().fetchTaskCheckResults().size(), 8u);
    EXPECT_EQ(reread().fetchTaskUpdateProposals().size(), 1u);
}

// An update whose approval would leave the active plan as it is (its tasks, in their states, bound to the context
// and knowledge it has) is not taken up: approved, it would be proposed again at once. One that changes the plan
// is, once, and the reconciliation answers it as long as it stands. One kept from before is refused and says
// why on its card.
TEST_F(PlanReconciliationTests, AnUpdateThatWouldChangeNothingIsNeitherProposedNorApproved) {
    const auto& state = hub->state();
    const auto& manifest = *state.contextPack.manifest;
    auto current = test::chainRevision(state.taskRun.id, 2, PlanRevisionState::active);
    current.contextFingerprint = manifest.contextFingerprint();
    current.knowledgeFingerprint = state.knowledgeSnapshot->fingerprint();
    current.policyHash = manifest.policyHash;
    current.toolCatalogFingerprint = manifest.toolCatalogFingerprint;
    current.sandboxFingerprint = manifest.sandboxFingerprint;
    hub->set<WorkbenchField::goalPlanRevision>(current);
    hub->set<WorkbenchField::goalPlanHistory>({current});

    // Before closeout its queued tasks are not settled: the reconciler proposes an update of the same plan.
    EXPECT_EQ(pipeline().reconcileGoalPlan(TaskCheckTrigger::beforeCloseout, std::nullopt), std::nullopt);
    ASSERT_TRUE(state.planReconciliation->updateProposal.has_value());
    EXPECT_TRUE(state.planReconciliation->hasBlockingFailure());
    EXPECT_TRUE(state.taskUpdateProposals.empty());
    EXPECT_EQ(eventsNamed("task.update.proposed"), 0u);

    // With its first task succeeded, the update queues that task again: a change, taken up and answered.
    hub->update<WorkbenchField::goalPlanRevision>(
        [](std::optional<PlanRevision>& revision) { revision->tasks.front().state = PlannedTaskState::succeeded; });
    const auto taken = pipeline().reconcileGoalPlan(TaskCheckTrigger::beforeCloseout, std::nullopt);
    ASSERT_TRUE(taken.has_value());
    ASSERT_EQ(state.taskUpdateProposals.size(), 1u);
    EXPECT_EQ(state.taskUpdateProposals[0], *taken);
    EXPECT_NE(pipeline().updateProposalRemedy(taken->id), "This update changes nothing in the plan; reject it");
    // The same failures again: the pending one stands for them.
    const auto again = pipeline().reconcileGoalPlan(TaskCheckTrigger::beforeCloseout, std::nullopt);
    EXPECT_EQ(again, taken);
    EXPECT_EQ(state.taskUpdateProposals.size(), 1u);

    // One of the same plan, taken up before: refused, and its card says so. Nothing is committed.
    hub->set<WorkbenchField::goalPlanRevision>(current);
    const auto same = pendingAgainst(current);
    EXPECT_EQ(pipeline().updateProposalRemedy(same.id), "This update changes nothing in the plan; reject it");
    const auto before = hub->state();
    pipeline().approveTaskUpdateProposal(same.id);
    EXPECT_EQ(state.statusMessage, "Plan update not approved: it changes nothing in the plan");
    EXPECT_FALSE(state.isBusy);
    auto after = hub->state();
    after.statusMessage = before.statusMessage;
    EXPECT_EQ(after, before);
}

TEST_F(PlanReconciliationTests, AnApprovalIsCommittedBeforeTheNextRevisionShows) {
    const auto current = show(PlanRevisionState::active);
    const auto proposal = pendingAgainst(current);
    pipeline().approveTaskUpdateProposal(proposal.id);
    // Nothing changes until the store has committed it.
    EXPECT_EQ(hub->state().goalPlanRevision, current);
    EXPECT_TRUE(hub->state().isBusy);
    drainStore();
    EXPECT_FALSE(hub->state().isBusy);
    // No model serves the fixture's tasks (implementer tasks of a read-only requirement): the update is
    // committed, but the revision's failed check is named, not a success.
    EXPECT_EQ(hub->state().statusMessage,
              "Approved plan update and activated revision 2, but it fails the required check Model capability");

    const auto& state = hub->state();
    ASSERT_TRUE(state.goalPlanRevision.has_value());
    const auto next = *state.goalPlanRevision;
    EXPECT_EQ(next.state, PlanRevisionState::active);
    EXPECT_EQ(next.version, 2);
    EXPECT_EQ(next.parentRevisionID, current.id);
    // Bound to the context and knowledge it is activated under.
    EXPECT_EQ(next.knowledgeFingerprint, state.knowledgeSnapshot->fingerprint());
    EXPECT_EQ(next.contextFingerprint, state.contextPack.manifest->contextFingerprint());
    EXPECT_EQ(next.promptFingerprint, current.promptFingerprint);
    ASSERT_EQ(state.goalPlanHistory.size(), 2u);
    EXPECT_EQ(state.goalPlanHistory[0].id, current.id);
    EXPECT_EQ(state.goalPlanHistory[0].state, PlanRevisionState::superseded);
    EXPECT_EQ(state.goalPlanHistory[1], next);
    EXPECT_EQ(state.taskUpdateProposals[0].state, TaskUpdateProposalState::approved);
    EXPECT_EQ(state.modelSelectionRecords.size(), next.tasks.size());
    EXPECT_EQ(eventsNamed("task.update.approved"), 1u);
    EXPECT_EQ(state.executionEvents.back().fingerprint, next.bindingFingerprint());

    drainStore();
    auto store = reread();
    std::map<Uuid, PlanRevisionState> stored;
    for (const auto& revision : store.fetchPlanRevisions()) stored[revision.id] = revision.state;
    EXPECT_EQ(stored, (std::map<Uuid, PlanRevisionState>{{current.id, PlanRevisionState::superseded},
                                                         {next.id, PlanRevisionState::active}}));
    const auto proposals = store.fetchTaskUpdateProposals();
    const auto approved = std::find_if(proposals.begin(), proposals.end(),
                                       [&](const TaskUpdateProposal& entry) { return entry.id == proposal.id; });
    ASSERT_NE(approved, proposals.end());
    EXPECT_EQ(approved->state, TaskUpdateProposalState::approved);

    pipeline().approveTaskUpdateProposal(proposal.id);
    EXPECT_EQ(hub->state().statusMessage, "The plan update proposal is no longer pending.");
}

// Approving one of two updates of the same revision activates a revision the other was not made against: the
// other could only be refused now, so it leaves the inbox as stale, saved so.
TEST_F(PlanReconciliationTests, AnApprovalMakesTheOtherProposalsOfItsRevisionStale) {
    const auto current = show(PlanRevisionState::active);
    const auto approved = pendingAgainst(current);
    auto other = test::proposalAgainst(current);
    other.reasonCodes = {"knowledge-binding"};
    hub->update<WorkbenchField::taskUpdateProposals>(
        [&](std::vector<TaskUpdateProposal>& proposals) { proposals.push_back(other); });
    pipeline().approveTaskUpdateProposal(approved.id);
    drainStore();
    const auto next = *hub->state().goalPlanRevision;
    ASSERT_EQ(next.parentRevisionID, current.id) << hub->state().statusMessage;

    const auto& proposals = hub->state().taskUpdateProposals;
    ASSERT_GE(proposals.size(), 2u);
    EXPECT_EQ(proposals[0].state, TaskUpdateProposalState::approved);
    EXPECT_EQ(proposals[1].state, TaskUpdateProposalState::stale);
    EXPECT_EQ(proposals[1].resolvedAt, wholeSeconds(world.clock->now()));
    // What the next revision's own checks propose is its own, and pending.
    for (std::size_t index = 2; index < proposals.size(); ++index) {
        EXPECT_EQ(proposals[index].state, TaskUpdateProposalState::pending);
        EXPECT_EQ(proposals[index].baseRevisionID, next.id);
    }
    pipeline().approveTaskUpdateProposal(other.id);
    EXPECT_EQ(hub->state().statusMessage, "The plan update proposal is no longer pending.");
    drainStore();
    const auto stored = reread().fetchTaskUpdateProposals();
    const auto saved = std::find_if(stored.begin(), stored.end(),
                                    [&](const TaskUpdateProposal& proposal) { return proposal.id == other.id; });
    ASSERT_NE(saved, stored.end());
    EXPECT_EQ(saved->state, TaskUpdateProposalState::stale);
}

TEST_F(PlanReconciliationTests, ARefusedOrFailedApprovalChangesNothingAndCanBeRetried) {
    const auto current = show(PlanRevisionState::active);
    const auto running = current.tasks[1].id;
    auto runningPlan = current;
    runningPlan.tasks[1].state = PlannedTaskState::running;
    hub->set<WorkbenchField::goalPlanRevision>(runningPlan);
    const auto touching =
        pendingAgainst(runningPlan, {test::operationOn(TaskUpdateOperationKind::reassign, {running})});
    pipeline().approveTaskUpdateProposal(touching.id);
    EXPECT_EQ(hub->state().statusMessage, "Pause affected running tasks before applying this update.");

    hub->set<WorkbenchField::goalPlanRevision>(current);
    const auto proposal = pendingAgainst(current);
    // Another revision activated since the proposal was made.
    show(PlanRevisionState::active);
    pipeline().approveTaskUpdateProposal(proposal.id);
    EXPECT_EQ(hub->state().statusMessage, "The active plan changed after this update was proposed.");
    hub->set<WorkbenchField::goalPlanRevision>(current);

    failStoreCalls({"activatePlanRevision"});
    const auto before = hub->state();
    pipeline().approveTaskUpdateProposal(proposal.id);
    drainStore();
    EXPECT_EQ(hub->state().statusMessage, "database is locked");
    auto after = hub->state();
    after.statusMessage = before.statusMessage;
    EXPECT_EQ(after, before);
    EXPECT_TRUE(reread().fetchPlanRevisions().empty());

    failStoreCalls({});
    pipeline().approveTaskUpdateProposal(proposal.id);
    drainStore();
    EXPECT_TRUE(hub->state().statusMessage.starts_with("Approved plan update and activated revision 2"))
        << hub->state().statusMessage;

    test::HubWorld storeless;
    storeless.environment.currentDirectory = storeless.makeFolder("storeless");
    storeless.environment.variables["XDG_DATA_HOME"] = storeless.directory.write("no-data", "file").string();
    auto withoutStore = storeless.bootstrap();
    ASSERT_TRUE(test::HubWorld::settle(*withoutStore));
    const auto alone = test::chainRevision(withoutStore->state().taskRun.id, 2, PlanRevisionState::active);
    withoutStore->set<WorkbenchField::goalPlanRevision>(alone);
    // An update that changes the plan: its last task does something else.
    auto changed = alone.tasks;
    changed.back().objective = "Do other work.";
    const auto unsaved = test::proposalAgainst(alone, {}, changed);
    withoutStore->set<WorkbenchField::taskUpdateProposals>({unsaved});
    withoutStore->pipeline().approveTaskUpdateProposal(unsaved.id);
    EXPECT_EQ(withoutStore->state().statusMessage,
              "The local state store is unavailable; the plan state was not changed.");
    EXPECT_EQ(withoutStore->state().goalPlanRevision, alone);
    EXPECT_EQ(withoutStore->state().taskUpdateProposals[0].state, TaskUpdateProposalState::pending);
}

TEST_F(PlanReconciliationTests, AProposalOnAProposedRevisionSupersedesItAndLeavesTheActiveOneAlone) {
    const auto active = show(PlanRevisionState::active);
    const auto proposed = show(PlanRevisionState::proposed);
    const auto proposal = pendingAgainst(proposed);
    pipeline().approveTaskUpdateProposal(proposal.id);
    drainStore();
    ASSERT_EQ(hub->state().goalPlanHistory.size(), 3u);
    EXPECT_EQ(hub->state().goalPlanHistory[0], active);
    EXPECT_EQ(hub->state().goalPlanHistory[1].id, proposed.id);
    EXPECT_EQ(hub->state().goalPlanHistory[1].state, PlanRevisionState::superseded);
    EXPECT_EQ(hub->state().goalPlanRevision->parentRevisionID, proposed.id);
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active);
}

TEST_F(PlanReconciliationTests, ARejectedProposalIsSavedAndTheChecksStay) {
    const auto current = show(PlanRevisionState::active);
    pipeline().reconcileGoalPlan(TaskCheckTrigger::beforeDispatch, std::nullopt);
    const auto reconciliation = hub->state().planReconciliation;
    const auto proposal = hub->state().taskUpdateProposals.at(0);
    // The clock is not shared with a store write that runs meanwhile.
    drainStore();
    world.clock->advance(std::chrono::seconds(5));
    pipeline().rejectTaskUpdateProposal(proposal.id);
    EXPECT_EQ(hub->state().statusMessage,
              "Rejected plan update; the current plan remains blocked until its failed checks are resolved");
    EXPECT_EQ(hub->state().taskUpdateProposals[0].state, TaskUpdateProposalState::rejected);
    EXPECT_EQ(hub->state().taskUpdateProposals[0].resolvedAt, wholeSeconds(world.clock->now()));
    EXPECT_EQ(hub->state().planReconciliation, reconciliation);
    EXPECT_EQ(hub->state().goalPlanRevision, current);
    drainStore();
    EXPECT_EQ(reread().fetchTaskUpdateProposals().front().state, TaskUpdateProposalState::rejected);

    hub->set<WorkbenchField::statusMessage>("unchanged");
    pipeline().rejectTaskUpdateProposal(proposal.id);
    pipeline().rejectTaskUpdateProposal(Uuid::random());
    EXPECT_EQ(hub->state().statusMessage, "unchanged");
}

TEST_F(PlanReconciliationTests, RouteDriftChecksTheStalePlanAgain) {
    show(PlanRevisionState::active);
    pipeline().refreshModelRoutes();
    ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::stale);
    ASSERT_TRUE(hub->state().planReconciliation.has_value());
    EXPECT_EQ(hub->state().planReconciliation->checks.front().definition.trigger, TaskCheckTrigger::bindingDrift);
    EXPECT_EQ(eventsNamed("task.check"), 1u);
}

}  // namespace
}  // namespace tolvarine
