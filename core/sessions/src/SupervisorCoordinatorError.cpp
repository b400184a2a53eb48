// The coordinator's refusal texts.
#include "sessions/SupervisorCoordinatorError.hpp"

#include "sessions/ExternalFollowUpQueuePolicy.hpp"

#include <utility>

namespace tolvarine {

namespace {

// The texts for empty, too long and full come from the queue policy, so a refusal reads the same
// there and here and follows its limits.
std::string supervisorFailureText(SupervisorCoordinatorError::Case failure) {
    using Case = SupervisorCoordinatorError::Case;
    switch (failure) {
        // A denial is worded by the policy's own explanation, which `policyDenied` passes on
        // without calling this function.
        case Case::policyDenied:
            return "";
        case Case::emptyFollowUp:
            return ExternalFollowUpQueuePolicy::emptyFollowUpMessage();
        case Case::followUpTooLong:
            return ExternalFollowUpQueuePolicy::followUpTooLongMessage();
        case Case::secretBearingFollowUp:
            return "Secret-bearing follow-ups cannot be persisted. Remove the secret and try again.";
        case Case::queueFull:
            return ExternalFollowUpQueuePolicy::queueFullMessage();
        case Case::queueItemUnavailable:
            return "The selected queued follow-up is unavailable.";
        case Case::missingProject:
            return "The queued session project is unavailable.";
        case Case::missingThread:
            return "The queued session has no persistent thread identity.";
        case Case::missingWorktree:
            return "The queued session worktree is unavailable.";
    }
    // Reached only with a value outside the enum. The switch has no default, so a compiler can
    // warn when a new case lacks a text.
    return "";
}

}  // namespace

SupervisorCoordinatorError::SupervisorCoordinatorError(Case failure)
    : SupervisorCoordinatorError(failure, supervisorFailureText(failure), {}) {}

// The reason serves twice, as the exception's message and as `m_reason`; the copy is made before
// the original is moved away.
SupervisorCoordinatorError SupervisorCoordinatorError::policyDenied(std::string reason) {
    auto description = reason;
    return SupervisorCoordinatorError(Case::policyDenied, std::move(description), std::move(reason));
}

// runtime_error keeps its own copy of the description, which `what()` returns.
SupervisorCoordinatorError::SupervisorCoordinatorError(Case failure, std::string description, std::string reason)
    : std::runtime_error(description), m_case(failure), m_reason(std::move(reason)) {}

}  // namespace tolvarine
