// The plan checks at the trigger points of the task flow.
#include "state/TaskPipelineController.hpp"

namespace tolvarine {

void TaskPipelineController::reconcileGoalPlan(TaskCheckTrigger, std::optional<bool>) {}

}  // namespace tolvarine
