// One reconciliation of a plan revision: the results of its task checks and, when a required check
// failed, the update proposed to repair the plan.
#pragma once

#include "foundation/Json.hpp"
#include "planning/TaskCheckResult.hpp"
#include "planning/TaskUpdateProposal.hpp"

#include <optional>
#include <vector>

namespace tolvarine {

struct PlanReconciliation {
    /// One per category, in category order, when made by the reconciler.
    std::vector<TaskCheckResult> checks{};
    std::optional<TaskUpdateProposal> updateProposal{};

    /// True when a required check did not pass (a required check that was not run blocks too).
    bool hasBlockingFailure() const;
    /// The first required check, in result order, that did not pass; null when none blocks.
    const TaskCheckResult* firstBlockingFailure() const;

    friend bool operator==(const PlanReconciliation&, const PlanReconciliation&) = default;
};

/// Leaves "updateProposal" out when absent.
void to_json(Json& out, const PlanReconciliation& reconciliation);
/// "checks" is required; "updateProposal" may be missing.
void from_json(const Json& in, PlanReconciliation& reconciliation);

}  // namespace tolvarine
