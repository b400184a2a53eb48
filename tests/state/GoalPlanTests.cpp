// Goal-driven plan proposals and per-task model selection on a real hub: the planner's revision under
// the current manifest and knowledge, its parent and version, what is kept in memory and what is saved,
// and the "model.assignment" record.
#include "HubTest.hpp"
#include "PlanFixtures.hpp"
#include "StateRecords.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

class GoalPlanTests : public test::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub->set<WorkbenchField::taskPrompt>("Fix the upload retry in src/retry.ts");
        auto task = hub->state().taskRun;
        task.taskType = TaskType::implementation;
        hub->set<WorkbenchField::taskRun>(task);
    }

    /// A collected context pack of the current task with its manifest.
    void collectContext() {
        const auto& task = hub->state().taskRun;
        auto pack = test::makeContextPack(task.id, 2);
        pack.evidence[0].source.path = "src/retry.ts";
        pack.evidence[1].source.path = "tests/retry.test.ts";
        pack.manifest = ContextManifest::forCollectedEvidence(task.id, ContextBudgetPlan{}, pack.evidence, "query",
                                                              "index", hub->state().projectPolicy.policyHash, "tools",
                                                              "sandbox", hub->now());
        hub->set<WorkbenchField::contextPack>(pack);
    }

    /// A running run of the current task, so that the plan's steps are recorded.
    void startRun() {
        hub->set<WorkbenchField::executionRun>(
            ExecutionRun::make(test::makeEnvelope(Uuid::random(), hub->state().taskRun.id), TraceStatus::running, 0, 0,
                               0, TokenUsage::unavailable(), CostObservation::unavailable(), hub->now()));
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : hub->state().executionEvents) names.push_back(event.name);
        return names;
    }

    /// A revision of the current task in `state` at `version`.
    PlanRevision revision(PlanRevisionState state, std::int64_t version, std::optional<Uuid> taskID = std::nullopt) {
        auto made = test::chainRevision(taskID.value_or(hub->state().taskRun.id), 1, state);
        made.version = version;
        return made;
    }
};

TEST_F(GoalPlanTests, AProposalIsShownSelectedAndCheckedButKeptInMemory) {
    hub->set<WorkbenchField::statusMessage>("unchanged");
    const auto before = hub->state();
    pipeline().proposeGoalDrivenPlan();
    EXPECT_EQ(hub->state().statusMessage, "Collect a fresh context manifest before creating a goal-driven plan");
    auto after = hub->state();
    after.statusMessage = before.statusMessage;
    EXPECT_EQ(after, before);

    collectContext();
    startRun();
    hub->set<WorkbenchField::multiAgentPlan>(MultiAgentCodingPlan{});
    hub->set<WorkbenchField::statusMessage>("unchanged");
    pipeline().proposeGoalDrivenPlan();
    const auto& state = hub->state();
    EXPECT_EQ(state.statusMessage, "unchanged");
    ASSERT_TRUE(state.knowledgeSnapshot.has_value());
    ASSERT_TRUE(state.goalPlanRevision.has_value());
    const auto& proposal = *state.goalPlanRevision;
    EXPECT_EQ(proposal.state, PlanRevisionState::proposed);
    EXPECT_EQ(proposal.version, 1);
    EXPECT_EQ(proposal.parentRevisionID, std::nullopt);
    EXPECT_EQ(proposal.taskID, state.taskRun.id);
    EXPECT_EQ(proposal.knowledgeFingerprint, state.knowledgeSnapshot->fingerprint());
    EXPECT_EQ(proposal.promptFingerprint, PromptPrivacy::fingerprint(state.taskPrompt));
    EXPECT_EQ(state.goalPlanHistory, std::vector<PlanRevision>{proposal});
    EXPECT_EQ(state.modelSelectionRecords.size(), proposal.tasks.size());
    EXPECT_FALSE(state.multiAgentPlan.has_value());
    EXPECT_TRUE(state.agentWorkItems.empty());
    // Selected, then checked (which may propose an update), then recorded.
    ASSERT_TRUE(state.planReconciliation.has_value());
    EXPECT_EQ(state.planReconciliation->checks.front().definition.trigger, TaskCheckTrigger::contextCompleted);
    const auto names = eventNames();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "knowledge.snapshot");
    EXPECT_EQ(names[1], "model.assignment");
    EXPECT_EQ(names[names.size() - 2], "task.check");
    EXPECT_EQ(names.back(), "plan.revision.proposed");
    EXPECT_EQ(state.executionEvents.back().fingerprint, proposal.bindingFingerprint());

    // A proposal and what belongs to it reach the store only once activated or rejected.
    hub->saveCurrentState();
    drainStore();
    auto store = reread();
    EXPECT_TRUE(store.fetchPlanRevisions().empty());
    EXPECT_TRUE(store.fetchModelSelectionRecords().empty());
    EXPECT_TRUE(store.fetchTaskCheckResults().empty());
}

TEST_F(GoalPlanTests, TheParentIsTheTasksActiveRevision) {
    collectContext();
    struct Case {
        const char* what;
        std::optional<PlanRevision> shown;
        std::vector<PlanRevision> history;
        std::int64_t version;
        std::optional<std::size_t> parentInHistory;
    };
    const auto active3 = revision(PlanRevisionState::active, 3);
    const auto alsoActive3 = revision(PlanRevisionState::active, 3);
    const auto proposed4 = revision(PlanRevisionState::proposed, 4);
    const auto stale3 = revision(PlanRevisionState::stale, 3);
    const auto otherTasks = revision(PlanRevisionState::active, 7, Uuid::random());
    const std::vector<Case> cases{
        {"the shown active revision", active3, {active3}, 4, 0},
        {"the active revision behind a shown proposal", proposed4, {active3, proposed4}, 4, 0},
        {"after the active revision went stale", stale3, {stale3}, 1, std::nullopt},
        {"the first of two equal active revisions", std::nullopt, {alsoActive3, active3}, 4, 0},
        {"never another task's revision", std::nullopt, {otherTasks}, 1, std::nullopt},
    };
    for (const auto& [what, shown, history, version, parent] : cases) {
        hub->set<WorkbenchField::goalPlanRevision>(shown);
        hub->set<WorkbenchField::goalPlanHistory>(history);
        pipeline().proposeGoalDrivenPlan();
        const auto& proposal = *hub->state().goalPlanRevision;
        EXPECT_EQ(proposal.version, version) << what;
        EXPECT_EQ(proposal.parentRevisionID, parent ? std::optional<Uuid>(history[*parent].id) : std::optional<Uuid>())
            << what;
        // The parent keeps its state; the proposal stands last in the history.
        EXPECT_EQ(hub->state().goalPlanHistory.size(), history.size() + 1) << what;
        EXPECT_EQ(hub->state().goalPlanHistory.back(), proposal) << what;
        for (std::size_t index = 0; index < history.size(); ++index) {
            EXPECT_EQ(hub->state().goalPlanHistory[index], history[index]) << what;
        }
    }
}

TEST_F(GoalPlanTests, TheAssignmentRecordSaysWhetherEveryTaskHasAReadyModel) {
    startRun();
    // The chief's tasks have a ready local model; the implementer's chain asks for one that no route has.
    // The fingerprints are sorted before they are joined, so the order of the tasks does not move it.
    const auto goal = test::planGoal(hub->state().taskRun.id);
    auto chiefs = test::revisionWith(hub->state().taskRun.id, {goal},
                                     {test::plannedTask("Survey", PlannedTaskKind::discovery, goal.id),
                                      test::plannedTask("Decide", PlannedTaskKind::contract, goal.id)},
                                     PlanRevisionState::active);
    pipeline().selectModels(chiefs);
    ASSERT_EQ(hub->state().executionEvents.size(), 1u);
    const auto ready = hub->state().executionEvents[0];
    EXPECT_EQ(ready.name, "model.assignment");
    EXPECT_EQ(ready.category, ExecutionEventCategory::model);
    EXPECT_EQ(ready.phase, ExecutionEventPhase::completed);
    std::vector<std::string> fingerprints;
    for (const auto& record : hub->state().modelSelectionRecords) {
        fingerprints.push_back(record.assignment.bindingFingerprint);
    }
    std::sort(fingerprints.begin(), fingerprints.end());
    EXPECT_EQ(ready.fingerprint, PromptPrivacy::fingerprint(join(fingerprints, "\n")));
    // An active revision's selections are saved.
    drainStore();
    EXPECT_EQ(reread().fetchModelSelectionRecords().size(), 2u);

    pipeline().selectModels(test::chainRevision(hub->state().taskRun.id, 2));
    EXPECT_EQ(hub->state().executionEvents.back().phase, ExecutionEventPhase::needsInput);
    EXPECT_EQ(hub->state().modelSelectionRecords.size(), 2u);
    drainStore();
    EXPECT_EQ(reread().fetchModelSelectionRecords().size(), 2u);

    // Without a run nothing is recorded, and the selection still takes effect.
    hub->set<WorkbenchField::executionRun>(std::nullopt);
    hub->set<WorkbenchField::executionEvents>({});
    pipeline().selectModels(chiefs);
    EXPECT_TRUE(hub->state().executionEvents.empty());
    EXPECT_EQ(hub->state().modelSelectionRecords.size(), 2u);
}

// A card promoted under an active plan made it stale; with its active copy gone from the history, the next
// proposal starts again at version 1, and a relaunch does not bring the plan back as active.
TEST_F(GoalPlanTests, AfterAKnowledgeChangeTheStalePlanIsNoParentAndStaysStale) {
    collectContext();
    const auto active = revision(PlanRevisionState::active, 1);
    hub->set<WorkbenchField::goalPlanRevision>(active);
    hub->set<WorkbenchField::goalPlanHistory>({active});
    const auto evidence = hub->state().contextPack.evidence[0].id;
    pipeline().promoteContextEvidenceToKnowledge(evidence);
    ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::stale);

    // A promotion without an active plan proposes one.
    pipeline().promoteContextEvidenceToKnowledge(evidence);
    const auto proposal = *hub->state().goalPlanRevision;
    EXPECT_EQ(proposal.state, PlanRevisionState::proposed);
    EXPECT_EQ(proposal.version, 1);
    EXPECT_EQ(proposal.parentRevisionID, std::nullopt);

    start();
    for (const auto& restored : hub->state().goalPlanHistory) EXPECT_NE(restored.state, PlanRevisionState::active);
    for (const auto& stored : reread().fetchPlanRevisions()) EXPECT_NE(stored.state, PlanRevisionState::active);
}

}  // namespace
}  // namespace tolvarine
