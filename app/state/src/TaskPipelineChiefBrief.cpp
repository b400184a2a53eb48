// The chief's decision ledger of the current task, derived from its brief and the reports of the same task.
#include "state/TaskPipelineController.hpp"

#include "oversight/ChiefDecisionLedgerBuilder.hpp"
#include "state/WorkbenchViewModel.hpp"

namespace tolvarine {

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
