// The slice executor of multi-agent coding as the workflow engine hands a run to it. The executor and
// the plan records it runs belong to the multi-agent coding library, which builds on this one (its
// reports hold command evidence), so the engine cannot name them: this interface holds just the one call
// the engine makes, the records passed by reference only, and the executor implements it.
#pragma once

#include "foundation/Uuid.hpp"
#include "workflow/SliceExecutionOptions.hpp"
#include "workflow/SliceExecutionReport.hpp"

#include <filesystem>
#include <map>
#include <stop_token>
#include <vector>

namespace tolvarine {

struct MultiAgentCodingPlan;
struct ModelRoute;
struct PlannedTask;
struct ResolvedModelBinding;

class SliceRunExecuting {
public:
    virtual ~SliceRunExecuting() = default;

    /// Runs the plan's slices in dependency waves and reports them. Never throws: every failure ends up
    /// in the report. A stop request ends the running slices and starts no others.
    virtual SliceExecutionReport run(const MultiAgentCodingPlan& plan, const std::vector<ModelRoute>& routes,
                                     const std::filesystem::path& projectRoot,
                                     const std::map<Uuid, PlannedTask>& plannedTasks,
                                     const std::map<Uuid, ResolvedModelBinding>& modelBindings,
                                     const SliceExecutionOptions& options, std::stop_token stop) const = 0;

protected:
    SliceRunExecuting() = default;
    SliceRunExecuting(const SliceRunExecuting&) = default;
    SliceRunExecuting& operator=(const SliceRunExecuting&) = default;
};

}  // namespace tolvarine
