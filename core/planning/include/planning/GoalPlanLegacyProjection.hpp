// Projects the active goal-driven plan revision into the coding plan that slice execution runs: one slice
// per planned task, under the revision's and the tasks' own ids.
#pragma once

#include "foundation/Dates.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlanRevision.hpp"

#include <optional>

namespace tolvarine {

class GoalPlanLegacyProjection {
public:
    /// Stamps plans with `clock`'s time (the system's when null); the clock must outlive the service.
    explicit GoalPlanLegacyProjection(const Clock* clock = nullptr) : m_clock(clock) {}

    /// The coding plan of a revision that can dispatch (active, without validation issues); nothing for
    /// any other. Projecting the same revision again gives the same plan and slice ids with a new time.
    std::optional<MultiAgentCodingPlan> codingPlan(const PlanRevision& revision) const;

    /// The slice kind a planned task's kind becomes.
    static CodingSliceKind sliceKind(PlannedTaskKind kind);

private:
    const Clock* m_clock = nullptr;
};

}  // namespace tolvarine
