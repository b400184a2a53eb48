// Names the managed worktree of one task and role: its branch, its folder under the project's build
// directory and the git command lines that describe it. Touches neither the disk nor git.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/WorktreePlan.hpp"

#include <string>
#include <string_view>

namespace tolvarine {

class WorktreeManager {
public:
    /// The folder, relative to the project root, that holds every managed worktree.
    static constexpr std::string_view managedFolder = ".build/tolvarine-worktrees";
    static constexpr std::string_view branchPrefix = "tolvarine/";

    /// The first eight characters of the task identifier's upper-case text.
    static std::string id8(const Uuid& taskID);

    /// Branch "tolvarine/<id8>/<role>", folder "<root>/.build/tolvarine-worktrees/<role>-<id8>", with
    /// the root taken exactly as passed (not standardised). Never fails.
    WorktreePlan plan(const Uuid& taskID, AgentRole role, std::string_view projectRoot) const;
};

}  // namespace tolvarine
