/*
 * Turns a delivery evaluation dimension into text, either a short title or a one-sentence
 * objective. Both lookups are plain switches over the same six cases, so a new case needs an entry
 * in each. The returned views point at string literals, which live as long as the program, so
 * callers may keep them.
 */
#include "oversight/DeliveryEvaluationDimension.hpp"

namespace tolvarine {

std::string_view title(DeliveryEvaluationDimension dimension) {
    switch (dimension) {
        case DeliveryEvaluationDimension::tools:
            return "Tools";
        case DeliveryEvaluationDimension::repair:
            return "Repair";
        case DeliveryEvaluationDimension::alternatives:
            return "Alternatives";
        case DeliveryEvaluationDimension::coherence:
            return "Coherence";
        case DeliveryEvaluationDimension::evidence:
            return "Evidence";
        case DeliveryEvaluationDimension::scope:
            return "Scope";
    }
    // Reached when the value matches none of the six cases, such as an integer cast to the enum;
    // the caller then gets an empty view.
    return {};
}

std::string_view objective(DeliveryEvaluationDimension dimension) {
    switch (dimension) {
        case DeliveryEvaluationDimension::tools:
            return "Coordinate appropriate tools and role-owned adapters.";
        case DeliveryEvaluationDimension::repair:
            return "Turn failures and review feedback into verified corrections.";
        case DeliveryEvaluationDimension::alternatives:
            return "Record viable options and bounded fallbacks before lock-in.";
        case DeliveryEvaluationDimension::coherence:
            return "Keep task, plan, dependencies, and decisions logically aligned.";
        case DeliveryEvaluationDimension::evidence:
            return "Maintain a traceable context-to-verification evidence chain.";
        case DeliveryEvaluationDimension::scope:
            return "Define MVP, exclusions, approvals, and residual boundaries.";
    }
    return {};
}

}  // namespace tolvarine
