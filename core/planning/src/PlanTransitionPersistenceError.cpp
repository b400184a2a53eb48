/*
 * Turns an error kind into an exception whose what() carries the fixed text for that kind, with
 * the kind kept beside it for callers that branch.
 */
#include "planning/PlanTransitionPersistenceError.hpp"

#include <string>

namespace tolvarine {

PlanTransitionPersistenceError::PlanTransitionPersistenceError(Kind kind)
    : std::runtime_error(std::string(description(kind))), m_kind(kind) {}

std::string_view PlanTransitionPersistenceError::description(Kind kind) {
    switch (kind) {
        case Kind::stateStoreUnavailable:
            return "The local state store is unavailable; the plan state was not changed.";
    }
    // A value no case names gives empty text.
    return {};
}

}  // namespace tolvarine
