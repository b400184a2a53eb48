// The refusals of the supervisor coordinator, each with the text the status line shows.
#pragma once

#include "foundation/EnumNames.hpp"

#include <stdexcept>
#include <string>

namespace tolvarine {

class SupervisorCoordinatorError : public std::runtime_error {
public:
    enum class Case {
        policyDenied,
        emptyFollowUp,
        followUpTooLong,
        secretBearingFollowUp,
        queueFull,
        queueItemUnavailable,
        missingProject,
        missingThread,
        missingWorktree,
    };

    /// Any case but `policyDenied`, with its fixed text.
    explicit SupervisorCoordinatorError(Case failure);
    /// `policyDenied`; the description is the policy's explanation, unchanged.
    static SupervisorCoordinatorError policyDenied(std::string reason);

    Case failure() const { return m_case; }
    /// The policy's explanation for `policyDenied`; empty otherwise.
    const std::string& reason() const { return m_reason; }

    friend bool operator==(const SupervisorCoordinatorError& left, const SupervisorCoordinatorError& right) {
        return left.m_case == right.m_case && left.m_reason == right.m_reason;
    }

private:
    SupervisorCoordinatorError(Case failure, std::string description, std::string reason);

    Case m_case;
    std::string m_reason;
};

TOLVARINE_ENUM_NAMES(SupervisorCoordinatorError::Case, "policyDenied", "emptyFollowUp", "followUpTooLong",
                     "secretBearingFollowUp", "queueFull", "queueItemUnavailable", "missingProject", "missingThread",
                     "missingWorktree");

}  // namespace tolvarine
