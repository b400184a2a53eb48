// The stored record of one git worktree managed for one task and agent role: where it lives, its stage,
// what git last said about it and when its milestones happened.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/ManagedWorktreeStatus.hpp"
#include "workflow/CommandEvidence.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ManagedWorktree {
    Uuid id{};
    Uuid taskID{};
    AgentRole role = AgentRole::implementer;
    /// The main working tree, standardised when the record was planned.
    std::string projectRoot;
    std::string path;
    std::string branchName;
    ManagedWorktreeStatus status = ManagedWorktreeStatus::planned;
    /// The project's HEAD the branch was created from; absent until a creation succeeds.
    std::optional<std::string> baseRevision;
    /// The last head read after a creation, inspection, commit or merge.
    std::optional<std::string> headRevision;
    std::vector<std::string> changedFiles;
    std::string diffSummary;
    bool reviewPassed = false;
    /// The git command that decided the latest outcome; absent when none ran for it.
    std::optional<CommandEvidence> lastEvidence;
    std::string message;
    Date createdAt{};
    Date updatedAt{};
    std::optional<Date> reviewedAt;
    std::optional<Date> mergedAt;
    std::optional<Date> removedAt;

    friend bool operator==(const ManagedWorktree&, const ManagedWorktree&) = default;
};

/// The six optional keys are left out when absent.
void to_json(Json& out, const ManagedWorktree& worktree);
/// The thirteen other keys are required; the optional ones may be missing or null; other keys are
/// ignored.
void from_json(const Json& in, ManagedWorktree& worktree);

}  // namespace tolvarine
