// The task pipeline's operations of the state hub: the model routes and the capability board, and the
// planning surfaces they keep current.
#pragma once

namespace tolvarine {

class WorkbenchViewModel;

/// GUI thread only. Writes the routing, planning and board fields of the hub's state.
class TaskPipelineController {
public:
    explicit TaskPipelineController(WorkbenchViewModel& hub) : m_hub(hub) {}

    /// Recomputes `modelRoutes` from the built-in table and the registered endpoints. When an active plan
    /// revision's fresh model selections differ from the recorded ones (or one is not ready), the
    /// revision becomes stale and it and the fresh selections are saved. Sets no status text.
    void refreshModelRoutes();

    /// Brings the planning surfaces up to date, then rebuilds the 24 rows of the capability board.
    /// Saves nothing and sets no status text.
    void refreshAdvancedCapabilities();

    /// The worktree plan of each of the task's roles, one work item per role with a route, and the
    /// preview of a live Codex turn for the prompt (absent when it cannot be encoded).
    void planAdvancedExecutionSurfaces();

private:
    WorkbenchViewModel& m_hub;
};

}  // namespace tolvarine
