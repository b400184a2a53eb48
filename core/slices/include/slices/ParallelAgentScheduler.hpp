// Lays a task's roles out as agent work items, one per role that has a model route, and runs a list of
// work items at once through a caller's worker.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/TaskRun.hpp"
#include "models/ModelRoute.hpp"
#include "orchestration/WorktreePlan.hpp"
#include "slices/AgentWorkItem.hpp"
#include "workflow/AgentWorkResult.hpp"

#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Holds nothing; any number of threads may use one at once.
class ParallelAgentScheduler {
public:
    /// Maps one item to its result; called from several threads at once. Reports a failed piece of work
    /// through the result's state and summary.
    using Worker = std::function<AgentWorkResult(const AgentWorkItem&)>;

    /// One item per role of the task, in the task's order (a repeated role twice): the first route of
    /// that role, the prompt unchanged, no binding, and the folder of the worktree planned for the role.
    /// A role without a route yields no item.
    std::vector<AgentWorkItem> plan(const TaskRun& task, const std::vector<ModelRoute>& routes, std::string_view prompt,
                                    const std::map<AgentRole, WorktreePlan>& worktreePlans) const;

    /// Runs every item at once, one thread each, and waits for all of them. The results come ordered by
    /// their start time, earliest first; equal start times keep the order in which they finished. A
    /// worker that throws gives a failed result for its item, its message as the summary (redacted), so
    /// every item has exactly one result.
    std::vector<AgentWorkResult> run(const std::vector<AgentWorkItem>& items, const Worker& worker) const;
};

}  // namespace tolvarine
