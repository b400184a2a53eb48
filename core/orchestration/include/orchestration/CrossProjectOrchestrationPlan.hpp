// One run of a task across several roster projects: its waves, one project run per project, the issues
// found while scheduling, and the fingerprint of the task prompt it was made for.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectExecutionWave.hpp"
#include "orchestration/CrossProjectPlanStatus.hpp"
#include "orchestration/CrossProjectProjectRun.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct CrossProjectOrchestrationPlan {
    /// The plan's identity and its row key in the store.
    Uuid id;
    Uuid taskID;
    /// The task's title when the plan was made.
    std::string title;
    /// One per project run, in roster order.
    std::vector<Uuid> projectIDs;
    /// The persistent external agent sessions started for the plan, each once, in the order started.
    std::vector<Uuid> sessionIDs;
    /// 1 to 4: the number of runnable projects of the schedule, raised to 1 and capped at 4.
    std::int64_t maxParallelism = 1;
    CrossProjectPlanStatus status = CrossProjectPlanStatus::running;
    std::optional<std::vector<CrossProjectExecutionWave>> executionWaves;
    std::optional<std::vector<CrossProjectProjectRun>> projectRuns;
    /// Each a project's display name, ": " and the reason it is blocked.
    std::optional<std::vector<std::string>> planningIssues;
    /// The prompt contract's fingerprint of the task prompt when the plan was made. A plan without one
    /// matches any prompt.
    std::optional<std::string> taskPromptFingerprint;
    Date createdAt;
    Date updatedAt;

    std::vector<CrossProjectExecutionWave> effectiveExecutionWaves() const {
        return executionWaves.value_or(std::vector<CrossProjectExecutionWave>{});
    }
    std::vector<CrossProjectProjectRun> effectiveProjectRuns() const {
        return projectRuns.value_or(std::vector<CrossProjectProjectRun>{});
    }
    std::vector<std::string> effectivePlanningIssues() const {
        return planningIssues.value_or(std::vector<std::string>{});
    }

    friend bool operator==(const CrossProjectOrchestrationPlan&, const CrossProjectOrchestrationPlan&) = default;
};

/// The four optional fields are written only when present (an empty list is present).
void to_json(Json& out, const CrossProjectOrchestrationPlan& plan);
/// The nine other keys are required; a status that names no case fails.
void from_json(const Json& in, CrossProjectOrchestrationPlan& plan);

}  // namespace tolvarine
