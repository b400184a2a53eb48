// Goal-driven plans: the proposal of a task's next revision.
#include "state/TaskPipelineController.hpp"

namespace tolvarine {

void TaskPipelineController::proposeGoalDrivenPlan() {}

}  // namespace tolvarine
