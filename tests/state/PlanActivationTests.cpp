// The user's decisions on a proposed plan on a real hub and store: activation committed in one transaction
// before memory changes (refused, failed and retried, superseding the active revision), rejection, and a
// planned task's model pin.
#include "HubTest.hpp"
#include "PlanFixtures.hpp"
#include "StateRecords.hpp"

#include "governance/SandboxProfileResolver.hpp"
#include "planning/PlanValidator.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvarine {
namespace {

class PlanActivationTests : public test::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub->set<WorkbenchField::taskPrompt>("Fix the upload retry in src/retry.ts");
        collectContext();
    }

    /// A new implementation task with a collected context, its manifest bound to the project's policy and
    /// to the sandbox of the task type, as a collection makes them.
    void collectContext() {
        auto task = test::makeTaskRun("Fix the upload retry", hub->now());
        task.projectPath = project;
        hub->set<WorkbenchField::taskRun>(task);
        auto pack = test::makeContextPack(task.id, 2);
        pack.evidence[0].source.path = "src/retry.ts";
        pack.evidence[1].source.path = "tests/retry.test.ts";
        const auto policy = hub->state().projectPolicy.policyHash;
        const auto sandbox = SandboxProfileResolver().resolve(task.taskType, project, policy);
        pack.manifest =
            ContextManifest::forCollectedEvidence(task.id, ContextBudgetPlan{}, pack.evidence, "query", "index", policy,
                                                  "tools", sandbox.fingerprint(), hub->now());
        hub->set<WorkbenchField::contextPack>(pack);
        hub->set<WorkbenchField::executionRun>(
            ExecutionRun::make(test::makeEnvelope(Uuid::random(), task.id), TraceStatus::running, 0, 0, 0,
                               TokenUsage::unavailable(), CostObservation::unavailable(), hub->now()));
        hub->set<WorkbenchField::executionEvents>({});
    }

    /// Proposes a revision, which passes its checks.
    PlanRevision propose() {
        pipeline().proposeGoalDrivenPlan();
        EXPECT_FALSE(hub->state().planReconciliation->hasBlockingFailure());
        return *hub->state().goalPlanRevision;
    }

    /// Activates the shown proposal and waits for the commit.
    void activate() {
        pipeline().activateGoalPlan();
        drainStore();
    }

    std::map<Uuid, PlanRevisionState> storedStates() const {
        std::map<Uuid, PlanRevisionState> states;
        for (const auto& revision : reread().fetchPlanRevisions()) states[revision.id] = revision.state;
        return states;
    }
};

TEST_F(PlanActivationTests, OnlyASoundProposalThatPassesItsChecksIsActivated) {
    pipeline().activateGoalPlan();
    EXPECT_EQ(hub->state().statusMessage, "Create a proposed goal-driven plan before activation");

    // A task depending on one that does not exist.
    auto broken = test::chainRevision(hub->state().taskRun.id, 2);
    broken.tasks[0].dependencyIDs = {Uuid::random()};
    ASSERT_EQ(PlanValidator().issues(broken).size(), 1u);
    hub->set<WorkbenchField::goalPlanRevision>(broken);
    pipeline().activateGoalPlan();
    EXPECT_EQ(hub->state().statusMessage, "Plan activation blocked by 1 structural issue(s)");

    // Knowledge that changed after the proposal: the check before dispatch fails, and its results stay.
    const auto proposal = propose();
    pipeline().promoteContextEvidenceToKnowledge(hub->state().contextPack.evidence[0].id);
    hub->set<WorkbenchField::goalPlanRevision>(proposal);
    const auto checks = hub->state().taskCheckResults.size();
    pipeline().activateGoalPlan();
    EXPECT_EQ(hub->state().statusMessage, "Plan activation blocked by required task checks: Knowledge freshness");
    EXPECT_EQ(hub->state().taskCheckResults.size(), checks + 8);
    EXPECT_TRUE(hub->state().planReconciliation->hasBlockingFailure());
    EXPECT_EQ(hub->state().goalPlanRevision, proposal);
    drainStore();
    EXPECT_TRUE(reread().fetchPlanRevisions().empty());

    hub->set<WorkbenchField::goalPlanRevision>(
        test::chainRevision(hub->state().taskRun.id, 1, PlanRevisionState::active));
    pipeline().activateGoalPlan();
    EXPECT_EQ(hub->state().statusMessage, "Create a proposed goal-driven plan before activation");
}

TEST_F(PlanActivationTests, AnActivationIsCommittedThenSelectedCheckedProjectedAndSaved) {
    const auto first = propose();
    pipeline().activateGoalPlan();
    // Nothing changes until the store has committed it; another activation meanwhile is not started.
    EXPECT_EQ(hub->state().goalPlanRevision, first);
    EXPECT_TRUE(hub->state().isBusy);
    pipeline().activateGoalPlan();
    drainStore();
    EXPECT_FALSE(hub->state().isBusy);
    EXPECT_EQ(hub->state().statusMessage, "Activated goal-driven plan revision 1");

    const auto& state = hub->state();
    ASSERT_TRUE(state.goalPlanRevision.has_value());
    const auto active = *state.goalPlanRevision;
    EXPECT_EQ(active.id, first.id);
    EXPECT_EQ(active.state, PlanRevisionState::active);
    EXPECT_EQ(active.activatedAt, hub->now());
    EXPECT_EQ(state.goalPlanHistory, std::vector<PlanRevision>{active});
    ASSERT_TRUE(state.multiAgentPlan.has_value());
    EXPECT_EQ(state.multiAgentPlan->slices.size(), active.tasks.size());
    EXPECT_EQ(state.executionEvents.back().name, "plan.revision.activated");
    EXPECT_EQ(state.executionEvents.back().fingerprint, active.bindingFingerprint());
    drainStore();
    EXPECT_EQ(storedStates(), (std::map<Uuid, PlanRevisionState>{{active.id, PlanRevisionState::active}}));
    EXPECT_EQ(reread().fetchModelSelectionRecords().size(), active.tasks.size());

    // A collection makes a new task record; the next proposal builds on the active revision of the earlier
    // one, and its activation supersedes that revision: the search is not limited to the current task.
    collectContext();
    const auto second = propose();
    EXPECT_EQ(second.version, 2);
    EXPECT_EQ(second.parentRevisionID, active.id);
    EXPECT_NE(second.taskID, active.taskID);
    activate();
    EXPECT_EQ(hub->state().statusMessage, "Activated goal-driven plan revision 2");
    const auto& history = hub->state().goalPlanHistory;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, active.id);
    EXPECT_EQ(history[0].state, PlanRevisionState::superseded);
    EXPECT_EQ(history[1].id, second.id);
    EXPECT_EQ(history[1].state, PlanRevisionState::active);
    drainStore();
    EXPECT_EQ(storedStates(), (std::map<Uuid, PlanRevisionState>{{active.id, PlanRevisionState::superseded},
                                                                 {second.id, PlanRevisionState::active}}));

    // A relaunch restores the active revision of the task saved last.
    start();
    ASSERT_TRUE(hub->state().goalPlanRevision.has_value());
    EXPECT_EQ(hub->state().goalPlanRevision->id, second.id);
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active);
}

// What the activation would answer is known before it, without publishing anything, so that Activate can be
// disabled while it would be refused; the refusal names the first required check that fails, and the activation
// gives the same words. Each cause undone, the activation goes ahead.
TEST_F(PlanActivationTests, TheRefusalIsKnownBeforeTheActivationAndNamesTheCheckThatFails) {
    const auto proposal = propose();
    EXPECT_EQ(pipeline().activationRefusal(), std::nullopt);
    const auto records = hub->state().modelSelectionRecords;
    const auto pack = hub->state().contextPack;
    struct Case {
        const char* cause;
        std::function<void()> make;
        std::function<void()> undo;
        const char* check;
    };
    const auto dropModels = [&] { hub->set<WorkbenchField::modelSelectionRecords>({}); };
    const auto restoreModels = [&] { hub->set<WorkbenchField::modelSelectionRecords>(records); };
    const auto changePolicy = [&] {
        auto changed = pack;
        changed.manifest->policyHash = std::string(64, 'f');
        hub->set<WorkbenchField::contextPack>(changed);
    };
    const auto restorePolicy = [&] { hub->set<WorkbenchField::contextPack>(pack); };
    const Case cases[] = {
        {"no model chosen", dropModels, restoreModels, "Model capability"},
        {"another policy", changePolicy, restorePolicy, "Policy and sandbox"},
        {"both: the first in check order",
         [&] {
             changePolicy();
             dropModels();
         },
         [&] {
             restorePolicy();
             restoreModels();
         },
         "Model capability"},
    };
    for (const auto& c : cases) {
        c.make();
        const auto before = hub->state();
        const auto refusal = pipeline().activationRefusal();
        ASSERT_EQ(refusal, std::string("Plan activation blocked by required task checks: ") + c.check) << c.cause;
        EXPECT_EQ(hub->state(), before) << c.cause << ": the prediction publishes nothing";
        pipeline().activateGoalPlan();
        EXPECT_EQ(hub->state().statusMessage, *refusal) << c.cause;
        EXPECT_EQ(hub->state().goalPlanRevision, proposal) << c.cause;
        c.undo();
        EXPECT_EQ(pipeline().activationRefusal(), std::nullopt) << c.cause;
    }
    activate();
    EXPECT_EQ(hub->state().statusMessage, "Activated goal-driven plan revision 1");
    EXPECT_EQ(pipeline().activationRefusal(), "Create a proposed goal-driven plan before activation");
}

// A proposal made against the revision an activation supersedes could only be refused from then on ("The active
// plan changed after this update was proposed."): the activation makes it stale, which takes it out of the inbox,
// and it is saved so. So does one made against the revision activated, while it was proposed, whose failed check
// passes on it now: approving it would make a revision that changes nothing.
TEST_F(PlanActivationTests, AnActivationMakesTheProposalsOfTheRevisionItSupersedesAndTheSettledOnesStale) {
    propose();
    activate();
    const auto first = *hub->state().goalPlanRevision;
    const auto old = test::proposalAgainst(first);
    hub->update<WorkbenchField::taskUpdateProposals>(
        [&](std::vector<TaskUpdateProposal>& proposals) { proposals.push_back(old); });

    collectContext();
    const auto second = propose();
    // One made against the proposal itself, before its activation, for a check it passes once activated.
    auto own = test::proposalAgainst(second);
    own.reasonCodes = {"model-capability"};
    hub->update<WorkbenchField::taskUpdateProposals>(
        [&](std::vector<TaskUpdateProposal>& proposals) { proposals.push_back(own); });
    world.clock->advance(std::chrono::seconds(5));
    activate();
    ASSERT_EQ(hub->state().statusMessage, "Activated goal-driven plan revision 2");

    std::map<Uuid, TaskUpdateProposal> shown;
    for (const auto& proposal : hub->state().taskUpdateProposals) shown.emplace(proposal.id, proposal);
    for (const auto& id : {old.id, own.id}) {
        EXPECT_EQ(shown.at(id).state, TaskUpdateProposalState::stale);
        EXPECT_EQ(shown.at(id).resolvedAt, wholeSeconds(world.clock->now()));
        pipeline().approveTaskUpdateProposal(id);
        EXPECT_EQ(hub->state().statusMessage, "The plan update proposal is no longer pending.");
    }
    EXPECT_EQ(hub->state().goalPlanRevision->id, second.id) << "no empty revision";

    drainStore();
    std::map<Uuid, TaskUpdateProposalState> stored;
    for (const auto& proposal : reread().fetchTaskUpdateProposals()) stored.emplace(proposal.id, proposal.state);
    EXPECT_EQ(stored.at(old.id), TaskUpdateProposalState::stale);
    EXPECT_EQ(stored.at(own.id), TaskUpdateProposalState::stale);
}

TEST_F(PlanActivationTests, AFailedCommitChangesNothingAndCanBeRetried) {
    const auto proposal = propose();
    failStoreCalls({"activatePlanRevision"});
    const auto before = hub->state();
    activate();
    EXPECT_EQ(hub->state().statusMessage, "Plan activation failed: database is locked");
    EXPECT_EQ(hub->state().goalPlanRevision, before.goalPlanRevision);
    EXPECT_EQ(hub->state().goalPlanHistory, before.goalPlanHistory);
    EXPECT_EQ(hub->state().modelSelectionRecords, before.modelSelectionRecords);
    EXPECT_EQ(hub->state().multiAgentPlan, before.multiAgentPlan);
    EXPECT_TRUE(storedStates().empty());

    failStoreCalls({});
    activate();
    EXPECT_EQ(hub->state().statusMessage, "Activated goal-driven plan revision 1");
    EXPECT_EQ(storedStates(), (std::map<Uuid, PlanRevisionState>{{proposal.id, PlanRevisionState::active}}));

    test::HubWorld storeless;
    storeless.environment.currentDirectory = storeless.makeFolder("storeless");
    storeless.environment.variables["XDG_DATA_HOME"] = storeless.directory.write("no-data", "file").string();
    auto withoutStore = storeless.bootstrap();
    ASSERT_TRUE(test::HubWorld::settle(*withoutStore));
    const auto alone = test::chainRevision(withoutStore->state().taskRun.id, 1);
    withoutStore->set<WorkbenchField::goalPlanRevision>(alone);
    withoutStore->pipeline().activateGoalPlan();
    EXPECT_EQ(withoutStore->state().statusMessage,
              "Plan activation failed: The local state store is unavailable; the plan state was not changed.");
    EXPECT_EQ(withoutStore->state().goalPlanRevision, alone);
}

TEST_F(PlanActivationTests, ARejectedProposalIsSavedAndLeavesTheActiveRevisionAlone) {
    const auto first = propose();
    activate();
    const auto active = *hub->state().goalPlanRevision;
    auto proposal = propose();
    EXPECT_EQ(proposal.version, 2);
    hub->set<WorkbenchField::multiAgentPlan>(MultiAgentCodingPlan{});
    pipeline().rejectGoalPlan();
    EXPECT_EQ(hub->state().statusMessage, "Rejected plan revision 2; no task was dispatched");
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::rejected);
    EXPECT_FALSE(hub->state().multiAgentPlan.has_value());
    EXPECT_TRUE(hub->state().agentWorkItems.empty());
    const auto& history = hub->state().goalPlanHistory;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], active);
    EXPECT_EQ(history[1].id, proposal.id);
    EXPECT_EQ(history[1].state, PlanRevisionState::rejected);
    drainStore();
    EXPECT_EQ(storedStates(), (std::map<Uuid, PlanRevisionState>{{first.id, PlanRevisionState::active},
                                                                 {proposal.id, PlanRevisionState::rejected}}));

    // Only a proposed revision can be rejected.
    for (const auto state : {PlanRevisionState::active, PlanRevisionState::stale, PlanRevisionState::rejected}) {
        proposal.state = state;
        hub->set<WorkbenchField::goalPlanRevision>(proposal);
        hub->set<WorkbenchField::statusMessage>("unchanged");
        const auto before = hub->state();
        pipeline().rejectGoalPlan();
        EXPECT_EQ(hub->state(), before);
    }
}

TEST_F(PlanActivationTests, APinHoldsForOneTaskOfAProposalOnlyAndIsNotSaved) {
    const auto proposal = propose();
    ASSERT_GE(proposal.tasks.size(), 2u);
    const auto target = pipeline().compatibleModelTargets(AgentRole::chief).front().id;
    const auto selectionOf = [&](const Uuid& taskID) {
        for (const auto& record : hub->state().modelSelectionRecords) {
            if (record.taskID == taskID) return record;
        }
        return ModelSelectionRecord{};
    };

    pipeline().setTaskModelTarget(proposal.tasks[0].id, target);
    EXPECT_EQ(hub->state().statusMessage, "Task model override recorded in the proposed revision");
    pipeline().setTaskModelTarget(proposal.tasks[1].id, target);
    EXPECT_EQ(hub->state().goalPlanRevision->tasks[0].modelTargetID, target);
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::proposed);
    EXPECT_EQ(hub->state().goalPlanHistory.back(), *hub->state().goalPlanRevision);
    // The pin is handed to the selection, which names it as pinned whether or not it can honour it.
    const auto pinned = selectionOf(proposal.tasks[0].id).reasonCodes.at(0);
    EXPECT_TRUE(pinned == "strict-model-pinned" || pinned == "strict-model-unavailable") << pinned;
    EXPECT_EQ(hub->state().planReconciliation->checks.front().definition.trigger, TaskCheckTrigger::bindingDrift);

    pipeline().setTaskModelTarget(proposal.tasks[0].id, std::nullopt);
    EXPECT_EQ(hub->state().statusMessage, "Task model returned to Auto");
    EXPECT_EQ(hub->state().goalPlanRevision->tasks[0].modelTargetID, std::nullopt);
    EXPECT_EQ(hub->state().goalPlanRevision->tasks[1].modelTargetID, target);
    drainStore();
    EXPECT_TRUE(reread().fetchPlanRevisions().empty());
    EXPECT_TRUE(reread().fetchModelSelectionRecords().empty());

    pipeline().setTaskModelTarget(Uuid::random(), target);
    EXPECT_EQ(hub->state().statusMessage, "Only a proposed plan can receive task model overrides");
    auto active = *hub->state().goalPlanRevision;
    active.state = PlanRevisionState::active;
    hub->set<WorkbenchField::goalPlanRevision>(active);
    pipeline().setTaskModelTarget(proposal.tasks[0].id, target);
    EXPECT_EQ(hub->state().statusMessage, "Only a proposed plan can receive task model overrides");
    EXPECT_EQ(hub->state().goalPlanRevision, active);
}

}  // namespace
}  // namespace tolvarine
