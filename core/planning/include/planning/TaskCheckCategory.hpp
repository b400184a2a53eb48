// What one task check examines; a reconciliation makes one check of each, in this order.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class TaskCheckCategory {
    goalCoverage,
    knowledgeFreshness,
    dependencyHealth,
    pathOwnership,
    modelCapability,
    policySandbox,
    acceptanceEvidence,
    evaluationCompleteness,
};

TOLVARINE_ENUM_NAMES(TaskCheckCategory, "goalCoverage", "knowledgeFreshness", "dependencyHealth", "pathOwnership",
                     "modelCapability", "policySandbox", "acceptanceEvidence", "evaluationCompleteness");

}  // namespace tolvarine
