// The plan of one managed worktree: the folder an agent role works in, on a branch of its own, and the
// git commands that create and remove it. Multi-agent coding reads only the folder.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct WorktreePlan {
    Uuid id{};
    AgentRole role = AgentRole::implementer;
    /// The worktree's folder.
    std::string path{};
    std::string branchName{};
    /// The words of each command, in order.
    std::vector<std::string> createCommand{};
    std::vector<std::string> removeCommand{};

    friend bool operator==(const WorktreePlan&, const WorktreePlan&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const WorktreePlan& plan);
void from_json(const Json& in, WorktreePlan& plan);

}  // namespace tolvarine
