// The coding plan of slices and its work items, projected from the active plan revision.
#include "state/TaskPipelineController.hpp"

#include "WholeSecondClock.hpp"
#include "planning/GoalPlanLegacyProjection.hpp"
#include "slices/MultiAgentCodingPlanner.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"

namespace tolvarine {

// Without an active revision, the hub's plan and work items are cleared, not left from before.
void TaskPipelineController::planMultiAgentCodingSurfaces() {
    const auto& state = m_hub.state();
    std::optional<MultiAgentCodingPlan> plan;
    if (state.goalPlanRevision) {
        const WholeSecondClock clock(*m_hub.services().clock);
        plan = GoalPlanLegacyProjection(&clock).codingPlan(*state.goalPlanRevision);
    }
    // Derived while `plan` still holds its value, since the move below hands it to the hub.
    auto workItems =
        plan ? MultiAgentCodingPlanner().workItems(*plan, state.modelRoutes) : std::vector<AgentWorkItem>{};
    m_hub.set<WorkbenchField::multiAgentPlan>(std::move(plan));
    m_hub.set<WorkbenchField::agentWorkItems>(std::move(workItems));
    // Comes last because the ledger reads the plan from the hub's state, not from here.
    updateDecisionLedger();
}

}  // namespace tolvarine
