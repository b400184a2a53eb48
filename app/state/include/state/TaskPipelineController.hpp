// The task pipeline's operations of the state hub: the model routes and the capability board, and the
// planning surfaces they keep current.
#pragma once

#include <string_view>

namespace tolvarine {

class WorkbenchViewModel;

/// GUI thread only. Writes the routing, planning and board fields of the hub's state.
class TaskPipelineController {
public:
    static constexpr std::string_view collectingCapabilitiesMessage =
        "Collecting Codex and Claude Code capabilities...";
    static constexpr std::string_view capabilitiesRefreshedMessage = "Codex and Claude Code capabilities refreshed";
    static constexpr std::string_view codexOnlyRefreshedMessage =
        "Codex capabilities refreshed; Claude Code is unavailable";
    static constexpr std::string_view codexRefreshFailedPrefix = "Claude Code is available; Codex refresh failed: ";

    explicit TaskPipelineController(WorkbenchViewModel& hub) : m_hub(hub) {}

    /// Probes Claude Code, publishes its manifest, then probes Codex in the selected project (generating
    /// the app-server schemas into its ".build/tolvarine-codex-schemas") and publishes that manifest; a
    /// failed Codex probe keeps the last good one and reports its error. Busy until both probes ended.
    void refreshCapabilities();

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
