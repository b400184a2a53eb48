#include "state/TaskPipelineController.hpp"

#include "WholeSecondClock.hpp"
#include "codex/CodexAppServerAdapter.hpp"
#include "orchestration/WorktreeManager.hpp"
#include "planning/ModelCapabilityCatalog.hpp"
#include "planning/PlanModelSelectionResolver.hpp"
#include "slices/ParallelAgentScheduler.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <map>
#include <numeric>

namespace tolvarine {
namespace {

/// True when the fresh selections no longer match the recorded ones: one is not ready, or names a
/// planned task without a record, or carries another binding fingerprint.
bool selectionsDrifted(const std::vector<ModelSelectionRecord>& fresh,
                       const std::vector<ModelSelectionRecord>& recorded) {
    std::map<Uuid, std::string> recordedFingerprints;
    for (const auto& record : recorded)
        recordedFingerprints.emplace(record.taskID, record.assignment.bindingFingerprint);
    return std::any_of(fresh.begin(), fresh.end(), [&](const ModelSelectionRecord& selection) {
        if (selection.assignment.state != ModelAssignmentState::ready) return true;
        const auto found = recordedFingerprints.find(selection.taskID);
        return found == recordedFingerprints.end() || found->second != selection.assignment.bindingFingerprint;
    });
}

}  // namespace

void TaskPipelineController::refreshModelRoutes() {
    const auto& services = m_hub.services();
    m_hub.set<WorkbenchField::modelRoutes>(services.orchestrator.routes(m_hub.state().customModels));

    const auto& state = m_hub.state();
    if (!state.goalPlanRevision || state.goalPlanRevision->state != PlanRevisionState::active) return;

    const auto profiles = ModelCapabilityCatalog().profiles(state.modelRoutes, m_hub.environment().variables,
                                                            services.credentialAvailable);
    const WholeSecondClock clock(*services.clock);
    auto fresh = PlanModelSelectionResolver(&clock).select(*state.goalPlanRevision, profiles, state.roleModelBindings);
    if (!selectionsDrifted(fresh, state.modelSelectionRecords)) return;

    auto stale = *state.goalPlanRevision;
    stale.state = PlanRevisionState::stale;
    m_hub.set<WorkbenchField::goalPlanRevision>(stale);
    m_hub.update<WorkbenchField::goalPlanHistory>([&](std::vector<PlanRevision>& history) {
        std::erase_if(history, [&](const PlanRevision& revision) { return revision.id == stale.id; });
        history.push_back(stale);
    });
    m_hub.set<WorkbenchField::modelSelectionRecords>(fresh);
    if (auto* writer = m_hub.storeWriter()) {
        writer->enqueue([stale, fresh](LocalSQLiteStore& store) {
            // Each save stands alone: a failed one does not keep the others from being written.
            try {
                store.savePlanRevision(stale);
            } catch (...) {
            }
            for (const auto& selection : fresh) {
                try {
                    store.saveModelSelectionRecord(selection);
                } catch (...) {
                }
            }
        });
    }
    // Reconciling the stale plan is the plan reconciler's work, which this controller does not run yet.
}

void TaskPipelineController::refreshAdvancedCapabilities() {
    planAdvancedExecutionSurfaces();

    const auto& state = m_hub.state();
    AdvancedCapabilityMatrix::Inputs inputs;
    inputs.customModels = state.customModels;
    inputs.routes = state.modelRoutes;
    inputs.lastReview = state.diffReviewReport;
    inputs.lastEval = state.evalTrace;
    if (state.multiAgentPlan)
        inputs.codingPlan = AdvancedCapabilityMatrix::CodingPlanSummary::of(*state.multiAgentPlan);
    if (state.chiefBrief) inputs.chiefBrief = AdvancedCapabilityMatrix::ChiefBriefSummary::of(*state.chiefBrief);
    inputs.decisionLedger = state.chiefDecisionLedger;
    const auto syncRecord = std::find_if(state.syncRecords.begin(), state.syncRecords.end(),
                                         [&](const SyncRecord& record) { return record.entityID == state.taskRun.id; });
    if (syncRecord != state.syncRecords.end()) inputs.cloudSyncRecord = *syncRecord;
    inputs.appServerTranscript = state.appServerTranscript;
    inputs.externalSessionCount = static_cast<std::int64_t>(state.externalAgentSessionArchive.size());
    inputs.queuedFollowUpCount = std::accumulate(
        state.queuedExternalAgentFollowUps.begin(), state.queuedExternalAgentFollowUps.end(), std::int64_t{0},
        [](std::int64_t sum, const auto& queue) { return sum + static_cast<std::int64_t>(queue.second.size()); });
    if (state.crossProjectPlan) {
        inputs.crossProjectPlan = AdvancedCapabilityMatrix::CrossProjectPlanSummary::of(*state.crossProjectPlan);
    }
    m_hub.set<WorkbenchField::advancedCapabilities>(m_hub.services().advancedMatrix.statuses(inputs));
}

void TaskPipelineController::planAdvancedExecutionSurfaces() {
    const auto& state = m_hub.state();
    const auto& projectRoot = state.selectedProjectPath;

    std::vector<WorktreePlan> plans;
    std::map<AgentRole, WorktreePlan> plansByRole;
    for (const auto role : state.taskRun.roles) {
        auto plan = WorktreeManager().plan(state.taskRun.id, role, projectRoot);
        plansByRole.emplace(role, plan);
        plans.push_back(std::move(plan));
    }
    auto workItems = ParallelAgentScheduler().plan(state.taskRun, state.modelRoutes, state.taskPrompt, plansByRole);

    std::optional<CodexAppServerTurnPlan> turnPlan;
    try {
        turnPlan = CodexAppServerAdapter().startTurnPlan(std::nullopt, projectRoot, state.taskPrompt);
    } catch (const std::exception&) {
        // A prompt that cannot be encoded has no preview.
    }

    m_hub.set<WorkbenchField::worktreePlans>(std::move(plans));
    m_hub.set<WorkbenchField::agentWorkItems>(std::move(workItems));
    m_hub.set<WorkbenchField::appServerPlan>(std::move(turnPlan));
}

}  // namespace tolvarine
