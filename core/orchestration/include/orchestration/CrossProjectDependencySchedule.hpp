// What the dependency scheduler makes of a roster: the waves, one run per project and an issue line per
// blocked project.
#pragma once

#include "orchestration/CrossProjectExecutionWave.hpp"
#include "orchestration/CrossProjectProjectRun.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvarine {

/// No stored form of its own: the state hub copies its parts into a plan.
struct CrossProjectDependencySchedule {
    /// Numbered 1, 2, 3 … without gaps.
    std::vector<CrossProjectExecutionWave> waves;
    /// One run per roster project, in roster order.
    std::vector<CrossProjectProjectRun> projectRuns;
    /// One line per blocked project, in roster order: its display name, ": " and the reason.
    std::vector<std::string> issues;

    /// The runs that are `queued`.
    std::size_t runnableProjectCount() const;
    /// The runs that are `blocked`.
    std::size_t blockedProjectCount() const;

    friend bool operator==(const CrossProjectDependencySchedule&, const CrossProjectDependencySchedule&) = default;
};

}  // namespace tolvarine
