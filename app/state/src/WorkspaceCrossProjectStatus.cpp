// What the persistent agents tell the cross-project plan at the end of each turn.
#include "state/WorkspaceController.hpp"

#include "state/WorkbenchViewModel.hpp"

namespace tolvarine {

void WorkspaceController::updateCrossProjectPlanStatus(bool dispatchFinished) {
    // The cross-project runs that would read their sessions' turns here are not started by anything yet,
    // so a restored plan is left as it was stored.
    (void)dispatchFinished;
    if (!m_hub.state().crossProjectPlan) return;
}

}  // namespace tolvarine
