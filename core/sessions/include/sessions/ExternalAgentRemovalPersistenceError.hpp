// The refusals and failure of forgetting a persistent external agent session.
#pragma once

#include "foundation/EnumNames.hpp"

#include <stdexcept>
#include <string_view>

namespace tolvarine {

enum class ExternalAgentRemovalFailure {
    sessionRunning,
    stateStoreUnavailable,
    invalidSupervisorSnapshot,
    removalCommitFailed
};

TOLVARINE_ENUM_NAMES(ExternalAgentRemovalFailure, "sessionRunning", "stateStoreUnavailable",
                     "invalidSupervisorSnapshot", "removalCommitFailed");

std::string_view removalMessage(ExternalAgentRemovalFailure failure);

/// `what()` is the case's whole text; the store's own error is deliberately not carried, so no database
/// detail reaches the status line.
class ExternalAgentRemovalPersistenceError : public std::runtime_error {
public:
    explicit ExternalAgentRemovalPersistenceError(ExternalAgentRemovalFailure failure);

    ExternalAgentRemovalFailure failure() const { return m_failure; }

    friend bool operator==(const ExternalAgentRemovalPersistenceError& left,
                           const ExternalAgentRemovalPersistenceError& right) {
        return left.m_failure == right.m_failure;
    }

private:
    ExternalAgentRemovalFailure m_failure;
};

}  // namespace tolvarine
