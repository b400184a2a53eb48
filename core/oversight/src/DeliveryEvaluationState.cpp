/*
 * Maps each delivery evaluation state to lower-case words held in string literals, and gives an
 * empty view for a value outside the four cases.
 */
#include "oversight/DeliveryEvaluationState.hpp"

namespace tolvarine {

std::string_view label(DeliveryEvaluationState state) {
    switch (state) {
        case DeliveryEvaluationState::notObserved:
            return "not observed";
        case DeliveryEvaluationState::developing:
            return "developing";
        case DeliveryEvaluationState::ready:
            return "ready";
        case DeliveryEvaluationState::needsAttention:
            return "needs attention";
    }
    return {};
}

}  // namespace tolvarine
