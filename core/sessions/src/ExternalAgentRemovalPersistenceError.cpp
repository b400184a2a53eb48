// The texts of the removal refusals.
#include "sessions/ExternalAgentRemovalPersistenceError.hpp"

#include <string>

namespace tolvarine {

// Gives each removal refusal its fixed sentence and builds the exception from it, so the text and
// the failure code kept beside it come from the same value.
std::string_view removalMessage(ExternalAgentRemovalFailure failure) {
    switch (failure) {
        case ExternalAgentRemovalFailure::sessionRunning:
            return "A running Agent cannot be forgotten.";
        case ExternalAgentRemovalFailure::stateStoreUnavailable:
            return "The local state store is unavailable; the Agent was not forgotten.";
        case ExternalAgentRemovalFailure::invalidSupervisorSnapshot:
            return "The Supervisor cleanup still references this Agent; no local state was changed.";
        case ExternalAgentRemovalFailure::removalCommitFailed:
            return "The Agent, encrypted history, and Supervisor cleanup could not be committed; the visible Agent "
                   "was not changed.";
    }
    // Reached only by a value outside the listed cases, such as a cast integer; the exception then
    // has an empty text.
    return {};
}

// The explicit copy is needed because std::runtime_error does not accept a string_view.
ExternalAgentRemovalPersistenceError::ExternalAgentRemovalPersistenceError(ExternalAgentRemovalFailure failure)
    : std::runtime_error(std::string(removalMessage(failure))), m_failure(failure) {}

}  // namespace tolvarine
