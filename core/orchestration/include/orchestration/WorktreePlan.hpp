// Where one role's worktree of a task lives, on which branch, and the git command lines that would add
// and remove it (descriptive only: the life cycle runs its own guarded commands).
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct WorktreePlan {
    /// Fresh on every plan, so two plans of the same worktree compare unequal.
    Uuid id{};
    AgentRole role = AgentRole::implementer;
    /// Absolute path of the worktree folder, made from the project root as given.
    std::string path;
    std::string branchName;
    /// "git", "-C", root, "worktree", "add", "-b", branch, path.
    std::vector<std::string> createCommand;
    /// "git", "-C", root, "worktree", "remove", path.
    std::vector<std::string> removeCommand;

    friend bool operator==(const WorktreePlan&, const WorktreePlan&) = default;
};

void to_json(Json& out, const WorktreePlan& plan);
/// All six keys are required; other keys are ignored.
void from_json(const Json& in, WorktreePlan& plan);

}  // namespace tolvarine
