// What one task check examines; a reconciliation makes one check of each, in this order.
#pragma once

#include "foundation/EnumNames.hpp"

#include <string_view>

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

/// The check as a person reads it in English ("Model capability"), for what the window says; the case name
/// stays the stored and JSON form.
constexpr std::string_view readableCheckName(TaskCheckCategory category) {
    switch (category) {
        case TaskCheckCategory::goalCoverage:
            return "Goal coverage";
        case TaskCheckCategory::knowledgeFreshness:
            return "Knowledge freshness";
        case TaskCheckCategory::dependencyHealth:
            return "Dependency health";
        case TaskCheckCategory::pathOwnership:
            return "Path ownership";
        case TaskCheckCategory::modelCapability:
            return "Model capability";
        case TaskCheckCategory::policySandbox:
            return "Policy and sandbox";
        case TaskCheckCategory::acceptanceEvidence:
            return "Acceptance evidence";
        case TaskCheckCategory::evaluationCompleteness:
            return "Evaluation completeness";
    }
    return "Task check";
}

}  // namespace tolvarine
