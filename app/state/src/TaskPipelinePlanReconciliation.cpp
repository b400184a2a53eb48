// The plan checks at the trigger points of the task flow, and the user's decision on the update proposals
// they make: an approved proposal becomes the next active revision in one store transaction.
#include "state/TaskPipelineController.hpp"

#include "StoreSaves.hpp"
#include "WholeSecondClock.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "planning/CommittedPlanTransition.hpp"
#include "planning/PlanReconciler.hpp"
#include "planning/PlanUpdateError.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <unordered_set>

namespace tolvarine {
namespace {

constexpr std::string_view updateApprovedPrefix = "Approved plan update and activated revision ";
constexpr std::string_view updateRejectedMessage =
    "Rejected plan update; the current plan remains blocked until its failed checks are resolved";

/// The position of the proposal with this id, or none.
std::optional<std::size_t> proposalPosition(const std::vector<TaskUpdateProposal>& proposals, const Uuid& id) {
    const auto found = std::find_if(proposals.begin(), proposals.end(),
                                    [&](const TaskUpdateProposal& proposal) { return proposal.id == id; });
    if (found == proposals.end()) return std::nullopt;
    return static_cast<std::size_t>(found - proposals.begin());
}

/// The fingerprint of one "<category>:<status>" line per check result, in result order.
std::string checkOutcomeFingerprint(const std::vector<TaskCheckResult>& checks) {
    std::vector<std::string> lines;
    lines.reserve(checks.size());
    for (const auto& check : checks) {
        lines.push_back(enumString(check.definition.category) + ":" + enumString(check.status));
    }
    return PromptPrivacy::fingerprint(join(lines, "\n"));
}

}  // namespace

void TaskPipelineController::reconcileGoalPlan(TaskCheckTrigger trigger, std::optional<bool> evaluationPassed) {
    const auto& state = m_hub.state();
    if (!state.goalPlanRevision || !state.knowledgeSnapshot) return;
    const auto revision = *state.goalPlanRevision;
    const WholeSecondClock clock(*m_hub.services().clock);
    const auto manifest = state.contextPack.manifest ? &*state.contextPack.manifest : nullptr;
    auto reconciliation = PlanReconciler(&clock).reconcile(revision, *state.knowledgeSnapshot, manifest,
                                                           state.modelSelectionRecords, trigger, evaluationPassed);
    m_hub.set<WorkbenchField::planReconciliation>(reconciliation);
    m_hub.update<WorkbenchField::taskCheckResults>([&](std::vector<TaskCheckResult>& results) {
        results.insert(results.end(), reconciliation.checks.begin(), reconciliation.checks.end());
    });
    // What belongs to a proposed revision stays in memory with it.
    const bool persisted = revision.state != PlanRevisionState::proposed;
    if (persisted) {
        for (const auto& result : reconciliation.checks) {
            enqueueStoreSave(m_hub, "saveTaskCheckResult",
                             [result](LocalSQLiteStore& store) { store.saveTaskCheckResult(result); });
        }
    }

    if (const auto& proposal = reconciliation.updateProposal) {
        const auto& proposals = m_hub.state().taskUpdateProposals;
        const bool pendingAlready =
            std::any_of(proposals.begin(), proposals.end(), [&](const TaskUpdateProposal& existing) {
                return existing.state == TaskUpdateProposalState::pending &&
                       existing.baseRevisionID == proposal->baseRevisionID &&
                       existing.reasonCodes == proposal->reasonCodes;
            });
        if (!pendingAlready) {
            m_hub.update<WorkbenchField::taskUpdateProposals>(
                [&](std::vector<TaskUpdateProposal>& all) { all.push_back(*proposal); });
            if (persisted) {
                enqueueStoreSave(m_hub, "saveTaskUpdateProposal",
                                 [saved = *proposal](LocalSQLiteStore& store) { store.saveTaskUpdateProposal(saved); });
            }
            appendAuditEvent(
                ExecutionAuditEvent{.category = ExecutionEventCategory::orchestration,
                                    .phase = ExecutionEventPhase::needsInput,
                                    .name = "task.update.proposed",
                                    .fingerprint = PromptPrivacy::fingerprint(join(proposal->reasonCodes, "\n"))});
        }
    }
    appendAuditEvent(ExecutionAuditEvent{
        .category = ExecutionEventCategory::evaluation,
        .phase = reconciliation.hasBlockingFailure() ? ExecutionEventPhase::failed : ExecutionEventPhase::completed,
        .name = "task.check",
        .fingerprint = checkOutcomeFingerprint(reconciliation.checks)});
}

void TaskPipelineController::approveTaskUpdateProposal(const Uuid& proposalID) {
    if (planTransitionInFlight()) return;
    const auto& state = m_hub.state();
    const auto position = proposalPosition(state.taskUpdateProposals, proposalID);
    if (!position || !state.goalPlanRevision) return;

    const auto& current = *state.goalPlanRevision;
    std::unordered_set<Uuid> running;
    for (const auto& task : current.tasks) {
        if (task.state == PlannedTaskState::running) running.insert(task.id);
    }
    const WholeSecondClock clock(*m_hub.services().clock);
    PlanReconciler::Approval approval;
    try {
        approval = PlanReconciler(&clock).approve(state.taskUpdateProposals[*position], current, running);
    } catch (const PlanUpdateError& error) {
        m_hub.set<WorkbenchField::statusMessage>(error.what());
        return;
    }
    // The next revision is bound to the context and knowledge it is activated under; its prompt stays.
    if (state.contextPack.manifest && state.knowledgeSnapshot) {
        const auto& manifest = *state.contextPack.manifest;
        approval.active.contextFingerprint = manifest.contextFingerprint();
        approval.active.knowledgeFingerprint = state.knowledgeSnapshot->fingerprint();
        approval.active.policyHash = manifest.policyHash;
        approval.active.toolCatalogFingerprint = manifest.toolCatalogFingerprint;
        approval.active.sandboxFingerprint = manifest.sandboxFingerprint;
    }
    commitPlanTransition(
        approval.superseded, approval.active, approval.proposal,
        [this](CommittedPlanTransition transition) {
            if (const auto at = proposalPosition(m_hub.state().taskUpdateProposals, transition.resolvedProposal->id)) {
                m_hub.update<WorkbenchField::taskUpdateProposals>(
                    [&](std::vector<TaskUpdateProposal>& all) { all[*at] = *transition.resolvedProposal; });
            }
            const auto version = transition.active.version;
            settleCommittedTransition(transition, "task.update.approved",
                                      std::string(updateApprovedPrefix) + std::to_string(version));
        },
        [this](std::string error) { m_hub.set<WorkbenchField::statusMessage>(std::move(error)); });
}

void TaskPipelineController::rejectTaskUpdateProposal(const Uuid& proposalID) {
    if (planTransitionInFlight()) return;
    const auto position = proposalPosition(m_hub.state().taskUpdateProposals, proposalID);
    if (!position || m_hub.state().taskUpdateProposals[*position].state != TaskUpdateProposalState::pending) return;
    auto rejected = m_hub.state().taskUpdateProposals[*position];
    rejected.state = TaskUpdateProposalState::rejected;
    rejected.resolvedAt = m_hub.now();
    m_hub.update<WorkbenchField::taskUpdateProposals>(
        [&](std::vector<TaskUpdateProposal>& all) { all[*position] = rejected; });
    enqueueStoreSave(m_hub, "saveTaskUpdateProposal",
                     [rejected](LocalSQLiteStore& store) { store.saveTaskUpdateProposal(rejected); });
    m_hub.saveCurrentState();
    m_hub.set<WorkbenchField::statusMessage>(std::string(updateRejectedMessage));
}

}  // namespace tolvarine
