// What is structurally wrong with a plan revision; any issue blocks activation, dispatch, projection and
// approval.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PlanValidationIssueKind {
    /// No goal, or a goal with an empty statement.
    missingGoal,
    /// A goal without success criteria.
    missingSuccessCriteria,
    /// A planned task without an acceptance check.
    missingAcceptance,
    /// A goal no planned task serves.
    missingGoalCoverage,
    /// A dependency on something that is not a task of the revision.
    missingDependency,
    /// The task dependencies contain a cycle.
    cyclicDependency,
    /// Two or more writing tasks own the same path.
    overlappingOwnership,
};

TOLVARINE_ENUM_NAMES(PlanValidationIssueKind, "missingGoal", "missingSuccessCriteria", "missingAcceptance",
                     "missingGoalCoverage", "missingDependency", "cyclicDependency", "overlappingOwnership");

}  // namespace tolvarine
