// Plans whose tasks a registered model falls short of, on a real hub and store: the reason a task has no
// model and what would satisfy it, an update approval refused while its revision would only fail the same
// check again, an activation whose revision fails a required check reported as such, and a pin of the
// implementation task to a Codex endpoint that activates once the endpoint has the reasoning the task needs.
#include "HubTest.hpp"
#include "PipelineRecords.hpp"
#include "PlanFixtures.hpp"

#include "planning/ModelShortfall.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

constexpr const char* taskPrompt = "Fix the upload retry in src/retry.ts";
constexpr const char* reasoningHigh =
    "Reasoning below the task's requirement; register or pin a model with reasoning high";

class PlanModelRemedyTests : public test::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub->set<WorkbenchField::taskPrompt>(taskPrompt);
        auto task = test::makeTaskRun("Fix the upload retry", hub->now());
        task.projectPath = project;
        hub->set<WorkbenchField::taskRun>(task);
        hub->set<WorkbenchField::contextPack>(
            test::boundContextPack(task, project, taskPrompt, hub->state().projectPolicy.policyHash));
    }

    /// Registers an agent-program endpoint through the form, with `reasoning`.
    UserModelEndpoint registerEndpoint(ModelExecutionBackend backend, ReasoningEffort reasoning, std::string name) {
        hub->set<WorkbenchField::customModelProvider>(backend == ModelExecutionBackend::claudeCode
                                                          ? ModelProvider::anthropicClaude
                                                          : ModelProvider::delegatedCodex);
        hub->set<WorkbenchField::customModelExecutionBackend>(backend);
        hub->set<WorkbenchField::customModelDisplayName>(std::move(name));
        hub->set<WorkbenchField::customModelID>("agent-default");
        hub->set<WorkbenchField::customModelReasoningEffort>(reasoning);
        pipeline().registerCustomModel();
        drainStore();
        EXPECT_TRUE(test::HubWorld::settle(*hub));
        EXPECT_EQ(hub->state().statusMessage, "Custom model registered locally");
        return hub->state().customModels.back();
    }

    /// Saves `targetID` as the role's default and lets the routes refresh.
    void bindRole(AgentRole role, const std::string& targetID) {
        pipeline().setRoleModelTarget(role, targetID);
        drainStore();
        ASSERT_TRUE(test::HubWorld::settle(*hub));
        ASSERT_EQ(pipeline().roleModelTargetID(role), targetID) << hub->state().statusMessage;
    }

    const PlannedTask& taskOfKind(PlannedTaskKind kind) const {
        const auto& tasks = hub->state().goalPlanRevision->tasks;
        return *std::find_if(tasks.begin(), tasks.end(), [&](const PlannedTask& task) { return task.kind == kind; });
    }

    ModelSelectionRecord selectionOf(const Uuid& taskID) const {
        for (const auto& record : hub->state().modelSelectionRecords) {
            if (record.taskID == taskID) return record;
        }
        ADD_FAILURE() << "no selection record";
        return {};
    }

    std::optional<TaskUpdateProposal> pendingProposal() const {
        for (const auto& proposal : hub->state().taskUpdateProposals) {
            if (proposal.state == TaskUpdateProposalState::pending) return proposal;
        }
        return std::nullopt;
    }

    std::map<Uuid, PlanRevisionState> storedStates() const {
        std::map<Uuid, PlanRevisionState> states;
        for (const auto& revision : reread().fetchPlanRevisions()) states[revision.id] = revision.state;
        return states;
    }
};

// The implementer bound to a Claude Code model of the form's default reasoning: the implementation task's
// model line says why and names "high"; approving the update the failed check proposed is refused with
// that remedy (it would activate a revision failing the same check, for ever); once a model of that
// reasoning is bound, the update is approved and its revision stays active.
TEST_F(PlanModelRemedyTests, AnImplementerBelowTheRequiredReasoningIsNamedRefusedAndThenActivatedWhenOneIsBound) {
    ASSERT_EQ(hub->state().customModelReasoningEffort, ReasoningEffort::medium) << "the form's default";
    const auto medium = registerEndpoint(ModelExecutionBackend::claudeCode, ReasoningEffort::medium, "Claude here");
    bindRole(AgentRole::implementer, medium.targetID());
    pipeline().proposeGoalDrivenPlan();
    const auto proposed = *hub->state().goalPlanRevision;
    const auto implementation = taskOfKind(PlannedTaskKind::implementation);

    const auto record = selectionOf(implementation.id);
    EXPECT_EQ(record.assignment.state, ModelAssignmentState::needsInput);
    const auto shortfall = ModelShortfall::of(record, implementation);
    ASSERT_TRUE(shortfall.has_value());
    EXPECT_EQ(shortfall->reasonCode, "reasoning-below-requirement");
    EXPECT_EQ(shortfall->sentence, reasoningHigh);
    // The tasks the model serves have no shortfall.
    for (const auto& task : proposed.tasks) {
        if (task.id == implementation.id) continue;
        EXPECT_FALSE(ModelShortfall::of(selectionOf(task.id), task)) << task.title;
    }

    ASSERT_TRUE(hub->state().planReconciliation->hasBlockingFailure());
    const auto proposal = pendingProposal();
    ASSERT_TRUE(proposal.has_value());
    EXPECT_EQ(proposal->reasonCodes, std::vector<std::string>{"model-capability"});
    EXPECT_EQ(pipeline().updateProposalRemedy(proposal->id), reasoningHigh);
    const auto before = hub->state();
    pipeline().approveTaskUpdateProposal(proposal->id);
    EXPECT_EQ(hub->state().statusMessage,
              std::string("Plan update not approved: its revision would fail the same check again. ") + reasoningHigh);
    EXPECT_FALSE(hub->state().isBusy) << "nothing is committed";
    auto after = hub->state();
    after.statusMessage = before.statusMessage;
    EXPECT_EQ(after, before);
    drainStore();
    EXPECT_TRUE(storedStates().empty());

    // A model of the reasoning the task requires, bound to the implementer: the proposal is given its models
    // again, passes its checks, and the update may be approved.
    const auto high = registerEndpoint(ModelExecutionBackend::claudeCode, ReasoningEffort::high, "Claude deep");
    bindRole(AgentRole::implementer, high.targetID());
    EXPECT_EQ(selectionOf(implementation.id).assignment.state, ModelAssignmentState::ready);
    EXPECT_FALSE(hub->state().planReconciliation->hasBlockingFailure());
    EXPECT_EQ(pipeline().updateProposalRemedy(proposal->id), std::nullopt);
    pipeline().approveTaskUpdateProposal(proposal->id);
    drainStore();
    EXPECT_EQ(hub->state().statusMessage, "Approved plan update and activated revision 2");
    const auto active = *hub->state().goalPlanRevision;
    EXPECT_EQ(active.state, PlanRevisionState::active);
    EXPECT_EQ(active.version, 2);

    // And it stays active: the next route refresh finds the same models, and the checks pass.
    pipeline().refreshModelRoutes();
    ASSERT_TRUE(test::HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active);
    pipeline().reconcileGoalPlan(TaskCheckTrigger::beforeDispatch, std::nullopt);
    EXPECT_FALSE(hub->state().planReconciliation->hasBlockingFailure());
    EXPECT_EQ(pendingProposal(), std::nullopt);
    drainStore();
    EXPECT_EQ(storedStates(), (std::map<Uuid, PlanRevisionState>{{proposed.id, PlanRevisionState::superseded},
                                                                 {active.id, PlanRevisionState::active}}));
}

// The models recorded for a proposal are checked before its commit; the models it is given once committed
// may fall short (a default changed meanwhile): the activation then names the check, not a success. An update
// proposed for the revision for that check stays in the inbox; one for a check the revision passes leaves it.
TEST_F(PlanModelRemedyTests, AnActivationWhoseRevisionFailsARequiredCheckOnceCommittedIsNotASuccess) {
    const auto medium = registerEndpoint(ModelExecutionBackend::claudeCode, ReasoningEffort::medium, "Claude here");
    pipeline().proposeGoalDrivenPlan();
    ASSERT_FALSE(hub->state().planReconciliation->hasBlockingFailure());
    auto failing = test::proposalAgainst(*hub->state().goalPlanRevision);
    failing.reasonCodes = {"model-capability"};
    auto passing = test::proposalAgainst(*hub->state().goalPlanRevision);
    passing.reasonCodes = {"knowledge-binding"};
    hub->set<WorkbenchField::taskUpdateProposals>({failing, passing});
    // The implementer's default changes without the proposal's models being chosen again.
    hub->set<WorkbenchField::roleModelBindings>(
        {RoleModelBinding::make(Uuid::random(), AgentRole::implementer, medium.targetID(), hub->now())});
    pipeline().activateGoalPlan();
    drainStore();
    EXPECT_EQ(hub->state().statusMessage,
              "Activated goal-driven plan revision 1, but it fails the required check Model capability");
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active) << "committed all the same";
    EXPECT_TRUE(hub->state().planReconciliation->hasBlockingFailure());
    const auto& proposals = hub->state().taskUpdateProposals;
    ASSERT_EQ(proposals.size(), 2u) << "the update of the failing check stands for the one proposed again";
    EXPECT_EQ(proposals[0].state, TaskUpdateProposalState::pending);
    EXPECT_EQ(proposals[1].state, TaskUpdateProposalState::stale);
}

// Pinning the implementation task to a Codex endpoint registered with the form's defaults blocks the
// activation for the reasoning the task requires (the endpoint itself is a runner for it); an endpoint of
// that reasoning is activated and stays active.
TEST_F(PlanModelRemedyTests, APinOfTheImplementationTaskToACodexEndpointActivatesWithTheReasoningItRequires) {
    const auto plain = registerEndpoint(ModelExecutionBackend::codexAppServer, ReasoningEffort::medium, "Codex");
    pipeline().proposeGoalDrivenPlan();
    const auto implementation = taskOfKind(PlannedTaskKind::implementation);
    pipeline().setTaskModelTarget(implementation.id, plain.targetID());
    const auto shortfall = ModelShortfall::of(selectionOf(implementation.id), implementation);
    ASSERT_TRUE(shortfall.has_value());
    EXPECT_EQ(shortfall->sentence, reasoningHigh);
    EXPECT_FALSE(pipeline().plannedTaskRunnerGaps(*hub->state().goalPlanRevision).contains(implementation.id))
        << "a Codex endpoint runs the task; the reasoning keeps it from the task";
    pipeline().activateGoalPlan();
    drainStore();
    EXPECT_EQ(hub->state().statusMessage, "Plan activation blocked by required task checks: Model capability");
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::proposed);

    const auto deep = registerEndpoint(ModelExecutionBackend::codexAppServer, ReasoningEffort::high, "Codex deep");
    pipeline().setTaskModelTarget(implementation.id, deep.targetID());
    EXPECT_EQ(ModelShortfall::of(selectionOf(implementation.id), implementation), std::nullopt);
    const auto bindings = pipeline().plannedTaskBindings(*hub->state().goalPlanRevision);
    EXPECT_EQ(bindings.at(implementation.id).target->id, deep.targetID());
    pipeline().activateGoalPlan();
    drainStore();
    EXPECT_EQ(hub->state().statusMessage, "Activated goal-driven plan revision 1");
    pipeline().refreshModelRoutes();
    ASSERT_TRUE(test::HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active);
}

}  // namespace
}  // namespace tolvarine
