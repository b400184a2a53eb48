// A pending change to the task graph of the active plan revision, bound to that revision's identity and
// binding fingerprint, so that approval refuses it once the revision changed.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/PlannedTask.hpp"
#include "planning/TaskUpdateOperation.hpp"
#include "planning/TaskUpdateProposalState.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct TaskUpdateProposal {
    Uuid id{};
    /// The task of the base revision.
    Uuid taskID{};
    /// The revision the proposal was made against.
    Uuid baseRevisionID{};
    /// That revision's binding fingerprint when the proposal was made.
    std::string baseBindingFingerprint{};
    /// Each at most 160 characters when made.
    std::vector<std::string> reasonCodes{};
    std::vector<TaskUpdateOperation> operations{};
    /// The whole task graph of the revision that approval creates.
    std::vector<PlannedTask> replacementTasks{};
    std::vector<std::string> invalidatedApprovalFingerprints{};
    /// Each at most 500 characters when made.
    std::vector<std::string> requiredVerification{};
    TaskUpdateProposalState state = TaskUpdateProposalState::pending;
    Date createdAt{};
    /// When it was approved, rejected or made stale.
    std::optional<Date> resolvedAt{};

    static constexpr std::size_t reasonCodeLimit = 160;
    static constexpr std::size_t verificationLimit = 500;

    /// The proposal of the given fields, reason codes and verification items cut; nothing else changes.
    static TaskUpdateProposal make(TaskUpdateProposal fields);

    friend bool operator==(const TaskUpdateProposal&, const TaskUpdateProposal&) = default;
};

/// Leaves "resolvedAt" out when absent.
void to_json(Json& out, const TaskUpdateProposal& proposal);
/// Every key but "resolvedAt" is required (which may be missing or null); values are taken as stored.
void from_json(const Json& in, TaskUpdateProposal& proposal);

}  // namespace tolvarine
