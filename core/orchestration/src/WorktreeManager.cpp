/*
 * Composes the branch name, folder and git command lines for one role's worktree on a task; it
 * only builds the plan and runs none of the commands.
 */
#include "orchestration/WorktreeManager.hpp"

#include "foundation/Paths.hpp"

namespace tolvarine {

std::string WorktreeManager::id8(const Uuid& taskID) {
    return taskID.text().substr(0, 8);
}

WorktreePlan WorktreeManager::plan(const Uuid& taskID, AgentRole role, std::string_view projectRoot) const {
    const auto prefix = id8(taskID);
    const auto roleName = enumString(role);
    WorktreePlan plan;
    plan.branchName = std::string(branchPrefix) + prefix + "/" + roleName;
    const auto relativeFolder = std::string(managedFolder) + "/" + roleName + "-" + prefix;
    // A file location's path carries no trailing separator.
    std::string root(projectRoot);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // `root` has lost its trailing slashes by now: "/work/app//" became "/work/app", while "/"
    // alone stays.
    plan.path = appendingPathComponent(root, relativeFolder);
    plan.createCommand = {"git", "-C", root, "worktree", "add", "-b", plan.branchName, plan.path};
    plan.removeCommand = {"git", "-C", root, "worktree", "remove", plan.path};
    // Random, so planning the same task and role twice gives equal names but different ids.
    plan.id = Uuid::random();
    plan.role = role;
    return plan;
}

}  // namespace tolvarine
