/*
 * Turns each reason for refusing a plan update into an exception: the kind selects the fixed
 * message and is stored as well, so callers can branch without comparing text.
 */
#include "planning/PlanUpdateError.hpp"

#include <string>

namespace tolvarine {

PlanUpdateError::PlanUpdateError(Kind kind) : std::runtime_error(std::string(description(kind))), m_kind(kind) {}

std::string_view PlanUpdateError::description(Kind kind) {
    switch (kind) {
        case Kind::proposalNotPending:
            return "The plan update proposal is no longer pending.";
        case Kind::staleProposal:
            return "The active plan changed after this update was proposed.";
        case Kind::affectedTaskRunning:
            return "Pause affected running tasks before applying this update.";
        case Kind::invalidReplacement:
            return "The proposed replacement task graph is invalid.";
    }
    // A value outside the four cases gives an empty message.
    return {};
}

}  // namespace tolvarine
