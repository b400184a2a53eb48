// Goal-driven plans: the proposal of a task's next revision, and the model chosen for each of its
// planned tasks.
#include "state/TaskPipelineController.hpp"

#include "StoreSaves.hpp"
#include "WholeSecondClock.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "planning/AdaptiveTaskPlanner.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

constexpr std::string_view proposalNeedsManifestMessage =
    "Collect a fresh context manifest before creating a goal-driven plan";

/// The parent of the next proposal: the shown revision when it is active, else the active revision of the
/// task with the highest version in the history (the first of equals). A stale, superseded, rejected or
/// proposed revision is never a parent.
const PlanRevision* proposalParent(const WorkbenchState& state) {
    if (state.goalPlanRevision && state.goalPlanRevision->state == PlanRevisionState::active) {
        return &*state.goalPlanRevision;
    }
    const PlanRevision* parent = nullptr;
    for (const auto& revision : state.goalPlanHistory) {
        if (revision.taskID != state.taskRun.id || revision.state != PlanRevisionState::active) continue;
        if (!parent || revision.version > parent->version) parent = &revision;
    }
    return parent;
}

}  // namespace

void TaskPipelineController::proposeGoalDrivenPlan() {
    if (!m_hub.state().contextPack.manifest) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(proposalNeedsManifestMessage));
        return;
    }
    if (!m_hub.state().knowledgeSnapshot) refreshKnowledgeSnapshot();
    const auto& state = m_hub.state();
    if (!state.knowledgeSnapshot) return;

    const auto& manifest = *state.contextPack.manifest;
    const auto sandbox =
        SandboxProfileResolver().resolve(state.taskRun.taskType, state.selectedProjectPath, manifest.policyHash);
    const WholeSecondClock clock(*m_hub.services().clock);
    auto proposal = AdaptiveTaskPlanner(&clock).propose(state.taskRun, state.taskPrompt, state.contextPack,
                                                        *state.knowledgeSnapshot, manifest.policyHash, sandbox,
                                                        proposalParent(state), std::nullopt);
    publishPlanRevision(proposal);
    selectModels(proposal);
    reconcileGoalPlan(TaskCheckTrigger::contextCompleted, std::nullopt);
    // Slices and work items of an earlier revision are not shown for one that is not active yet.
    m_hub.set<WorkbenchField::multiAgentPlan>(std::nullopt);
    m_hub.set<WorkbenchField::agentWorkItems>({});
    appendAuditEvent(ExecutionAuditEvent{.category = ExecutionEventCategory::orchestration,
                                         .phase = ExecutionEventPhase::completed,
                                         .name = "plan.revision.proposed",
                                         .fingerprint = proposal.bindingFingerprint()});
}

void TaskPipelineController::selectModels(const PlanRevision& revision) {
    auto records = freshModelSelections(revision);
    m_hub.set<WorkbenchField::modelSelectionRecords>(records);
    // A proposed revision's selections stay in memory with it.
    if (revision.state != PlanRevisionState::proposed) {
        for (const auto& record : records) {
            enqueueStoreSave(m_hub, "saveModelSelectionRecord",
                             [record](LocalSQLiteStore& store) { store.saveModelSelectionRecord(record); });
        }
    }
    std::vector<std::string> fingerprints;
    for (const auto& record : records) fingerprints.push_back(record.assignment.bindingFingerprint);
    // Sorted, so that the order of the planned tasks does not move it.
    std::sort(fingerprints.begin(), fingerprints.end());
    const bool allReady = std::all_of(records.begin(), records.end(), [](const ModelSelectionRecord& record) {
        return record.assignment.state == ModelAssignmentState::ready;
    });
    appendAuditEvent(
        ExecutionAuditEvent{.category = ExecutionEventCategory::model,
                            .phase = allReady ? ExecutionEventPhase::completed : ExecutionEventPhase::needsInput,
                            .name = "model.assignment",
                            .fingerprint = PromptPrivacy::fingerprint(join(fingerprints, "\n"))});
}

}  // namespace tolvarine
