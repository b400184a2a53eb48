// The user's decisions on a proposed plan revision: activating it (committed with the revision it
// supersedes in one store transaction), rejecting it, or pinning one of its tasks to a model.
#include "state/TaskPipelineController.hpp"

#include "StoreSaves.hpp"
#include "planning/CommittedPlanTransition.hpp"
#include "planning/PlanReconciliation.hpp"
#include "planning/PlanValidator.hpp"
#include "planning/TaskCheckCategory.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

constexpr std::string_view activationNeedsProposalMessage = "Create a proposed goal-driven plan before activation";
constexpr std::string_view activationStructurePrefix = "Plan activation blocked by ";
constexpr std::string_view activationStructureSuffix = " structural issue(s)";
constexpr std::string_view activationChecksPrefix = "Plan activation blocked by required task checks: ";
constexpr std::string_view activationFailedPrefix = "Plan activation failed: ";
constexpr std::string_view activatedPrefix = "Activated goal-driven plan revision ";
constexpr std::string_view activatedFailsCheckInfix = ", but it fails the required check ";
constexpr std::string_view rejectedPrefix = "Rejected plan revision ";
constexpr std::string_view rejectedSuffix = "; no task was dispatched";
constexpr std::string_view pinNeedsProposalMessage = "Only a proposed plan can receive task model overrides";
constexpr std::string_view pinRecordedMessage = "Task model override recorded in the proposed revision";
constexpr std::string_view pinClearedMessage = "Task model returned to Auto";

/// What the refusal of an activation is judged from: the revision, its recorded models, the context and
/// knowledge its checks run under, and without knowledge the checks shown.
constexpr WorkbenchField activationFields[] = {WorkbenchField::goalPlanRevision, WorkbenchField::modelSelectionRecords,
                                               WorkbenchField::contextPack, WorkbenchField::knowledgeSnapshot,
                                               WorkbenchField::planReconciliation};

bool isProposed(const std::optional<PlanRevision>& revision) {
    return revision && revision->state == PlanRevisionState::proposed;
}

/// Why `revision` cannot be activated before its checks run: there is no proposal, or it is not sound.
std::optional<std::string> refusalBeforeChecks(const std::optional<PlanRevision>& revision) {
    if (!isProposed(revision)) return std::string(activationNeedsProposalMessage);
    const auto issues = PlanValidator().issues(*revision);
    if (issues.empty()) return std::nullopt;
    return std::string(activationStructurePrefix) + std::to_string(issues.size()) +
           std::string(activationStructureSuffix);
}

/// The refusal that the checks before dispatch give, naming the first required check that failed; none when
/// no required check failed, or when no checks were run.
std::optional<std::string> refusalOfChecks(const std::optional<PlanReconciliation>& checks) {
    const auto* failed = checks ? checks->firstBlockingFailure() : nullptr;
    if (failed == nullptr) return std::nullopt;
    return std::string(activationChecksPrefix) + std::string(readableCheckName(failed->definition.category));
}

}  // namespace

std::span<const WorkbenchField> TaskPipelineController::activationInputs() {
    return activationFields;
}

std::optional<std::string> TaskPipelineController::activationRefusal() const {
    // A panel asks at every refresh; the checks run again only when an input moved.
    if (verdictHolds(m_activationInputs, activationFields)) return m_activationRefusal;
    const auto& state = m_hub.state();
    m_activationRefusal = refusalBeforeChecks(state.goalPlanRevision);
    if (!m_activationRefusal) {
        // The checks activateGoalPlan runs, on the same inputs; without knowledge, those shown decide.
        const auto checks = planChecks(*state.goalPlanRevision, state.modelSelectionRecords,
                                       TaskCheckTrigger::beforeDispatch, std::nullopt);
        m_activationRefusal = refusalOfChecks(checks ? checks : state.planReconciliation);
    }
    return m_activationRefusal;
}

void TaskPipelineController::activateGoalPlan() {
    if (planTransitionInFlight()) return;
    if (auto refusal = refusalBeforeChecks(m_hub.state().goalPlanRevision)) {
        m_hub.set<WorkbenchField::statusMessage>(std::move(*refusal));
        return;
    }
    reconcileGoalPlan(TaskCheckTrigger::beforeDispatch, std::nullopt);
    const auto& state = m_hub.state();
    // Without a knowledge snapshot the checks could not run: the reconciliation shown before decides.
    if (auto refusal = refusalOfChecks(state.planReconciliation)) {
        m_hub.set<WorkbenchField::statusMessage>(std::move(*refusal));
        return;
    }

    auto active = *state.goalPlanRevision;
    active.state = PlanRevisionState::active;
    active.activatedAt = m_hub.now();
    // Any active revision gives way, also one of an earlier task record that a collection replaced.
    std::optional<PlanRevision> superseded;
    const auto previous =
        std::find_if(state.goalPlanHistory.begin(), state.goalPlanHistory.end(), [&](const PlanRevision& revision) {
            return revision.state == PlanRevisionState::active && revision.id != active.id;
        });
    if (previous != state.goalPlanHistory.end()) {
        superseded = *previous;
        superseded->state = PlanRevisionState::superseded;
    }
    commitPlanTransition(
        std::move(superseded), std::move(active), std::nullopt,
        [this](CommittedPlanTransition transition) {
            const auto activated = std::string(activatedPrefix) + std::to_string(transition.active.version);
            settleCommittedTransition(transition, "plan.revision.activated", activated,
                                      activated + std::string(activatedFailsCheckInfix));
        },
        [this](std::string error) {
            m_hub.set<WorkbenchField::statusMessage>(std::string(activationFailedPrefix) + error);
        });
}

void TaskPipelineController::rejectGoalPlan() {
    if (planTransitionInFlight() || !isProposed(m_hub.state().goalPlanRevision)) return;
    auto rejected = *m_hub.state().goalPlanRevision;
    rejected.state = PlanRevisionState::rejected;
    publishPlanRevision(rejected);
    enqueueStoreSave(m_hub, "savePlanRevision",
                     [rejected](LocalSQLiteStore& store) { store.savePlanRevision(rejected); });
    m_hub.set<WorkbenchField::multiAgentPlan>(std::nullopt);
    m_hub.set<WorkbenchField::agentWorkItems>({});
    m_hub.saveCurrentState();
    m_hub.set<WorkbenchField::statusMessage>(std::string(rejectedPrefix) + std::to_string(rejected.version) +
                                             std::string(rejectedSuffix));
}

void TaskPipelineController::setTaskModelTarget(const Uuid& taskID, std::optional<std::string> targetID) {
    if (planTransitionInFlight()) return;
    const auto& revision = m_hub.state().goalPlanRevision;
    const auto task = isProposed(revision)
                          ? std::find_if(revision->tasks.begin(), revision->tasks.end(),
                                         [&](const PlannedTask& planned) { return planned.id == taskID; })
                          : std::vector<PlannedTask>::const_iterator();
    if (!isProposed(revision) || task == revision->tasks.end()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(pinNeedsProposalMessage));
        return;
    }
    const bool pinned = targetID.has_value();
    auto changed = *revision;
    // The pin is not checked here: a target the selection cannot honour shows in the task's selection record.
    changed.tasks[static_cast<std::size_t>(task - revision->tasks.begin())].modelTargetID = std::move(targetID);
    publishPlanRevision(changed);
    selectModels(changed);
    reconcileGoalPlan(TaskCheckTrigger::bindingDrift, std::nullopt);
    m_hub.set<WorkbenchField::statusMessage>(std::string(pinned ? pinRecordedMessage : pinClearedMessage));
}

}  // namespace tolvarine
