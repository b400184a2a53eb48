// One change of a task's plan as it reached the store: the revision that stopped being active, the one
// that is active now, and the proposal the change resolved.
#pragma once

#include "planning/PlanRevision.hpp"
#include "planning/TaskUpdateProposal.hpp"

#include <optional>

namespace tolvarine {

struct CommittedPlanTransition {
    /// Already superseded; absent when the task had no active revision.
    std::optional<PlanRevision> superseded{};
    /// Already active.
    PlanRevision active{};
    /// Already approved; absent for a plain activation.
    std::optional<TaskUpdateProposal> resolvedProposal{};

    friend bool operator==(const CommittedPlanTransition&, const CommittedPlanTransition&) = default;
};

}  // namespace tolvarine
