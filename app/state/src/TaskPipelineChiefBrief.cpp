// The chief's project-control brief of the current task, written on the machine alone, and its decision
// ledger, derived from the brief and the reports of the same task.
#include "state/TaskPipelineController.hpp"

#include "oversight/ChiefDecisionLedgerBuilder.hpp"
#include "oversight/ProjectChiefAgent.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <string>
#include <string_view>

namespace tolvarine {
namespace {

constexpr std::string_view briefReadyMessage = "Chief brief ready";
constexpr std::string_view briefMissingMessage = "Chief brief could not be created";

}  // namespace

void TaskPipelineController::refreshChiefBrief() {
    planChiefBrief();
    refreshAdvancedCapabilities();
    m_hub.saveCurrentState();
    m_hub.set<WorkbenchField::statusMessage>(
        std::string(m_hub.state().chiefBrief ? briefReadyMessage : briefMissingMessage));
}

void TaskPipelineController::planChiefBrief() {
    const auto& state = m_hub.state();
    // The agent passes the prompt through the redactor before the brief holds it, so the brief that is
    // stored never carries a secret the user typed.
    m_hub.set<WorkbenchField::chiefBrief>(ProjectChiefAgent().brief(
        state.taskRun, state.taskPrompt, state.contextPack, state.modelRoutes, state.customModels, m_hub.now()));
    updateDecisionLedger();
}

void TaskPipelineController::updateDecisionLedger() {
    const auto& state = m_hub.state();
    if (!state.chiefBrief) {
        m_hub.set<WorkbenchField::chiefDecisionLedger>(std::nullopt);
        return;
    }
    // Reports of an earlier task are never mixed into the ledger of this one.
    const auto& taskID = state.chiefBrief->taskID;
    const auto* plan =
        state.multiAgentPlan && state.multiAgentPlan->taskID == taskID ? &*state.multiAgentPlan : nullptr;
    const auto* slices = state.sliceExecutionReport && state.sliceExecutionReport->taskID == taskID
                             ? &*state.sliceExecutionReport
                             : nullptr;
    const auto* verification = state.verificationReport.taskID == taskID && !state.verificationReport.commands.empty()
                                   ? &state.verificationReport
                                   : nullptr;
    const auto* review =
        state.diffReviewReport && state.diffReviewReport->taskID == taskID ? &*state.diffReviewReport : nullptr;
    m_hub.set<WorkbenchField::chiefDecisionLedger>(
        ChiefDecisionLedgerBuilder().build(*state.chiefBrief, plan, slices, verification, review, m_hub.now()));
}

}  // namespace tolvarine
