// Removal of a managed worktree: git's own worktree removal, never forced, only of a clean worktree
// inside the managed folder; the branch is kept so that committed work stays reachable.
#include "orchestration/WorktreeLifecycleManager.hpp"

#include "WorktreeGit.hpp"
#include "WorktreeLifecycleSupport.hpp"

#include "foundation/Paths.hpp"

#include <utility>

namespace tolvarine {

ManagedWorktree WorktreeLifecycleManager::remove(ManagedWorktree worktree) const {
    using enum ManagedWorktreeStatus;
    if (!scopedPathIsValid(worktree)) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Removal blocked because the path is outside the managed worktree directory.");
    }
    // A folder without its worktree mark is no worktree any more: no git command may run in it, and
    // nothing is deleted.
    if (!pathExists(worktree.path) || !orchestration_detail::isLinkedWorktreeFolder(worktree.path)) {
        worktree.status = removed;
        worktree.removedAt = m_clock->now();
        worktree.updatedAt = m_clock->now();
        worktree.message = "Managed worktree path is already absent; the branch was not deleted.";
        return worktree;
    }
    const auto status = git(worktree.path, {"status", "--porcelain", "--untracked-files=normal"});
    if (!status.clean()) {
        return outcome(std::move(worktree), removalBlocked, status.evidence,
                       "Removal blocked because the worktree contains uncommitted changes.");
    }
    const auto removal = git(worktree.projectRoot, {"worktree", "remove", worktree.path}, 60);
    if (!removal.succeeded()) {
        return outcome(std::move(worktree), failed, removal.evidence,
                       "Clean worktree removal failed; no --force option was used.");
    }
    worktree.removedAt = m_clock->now();
    auto message = "Worktree removed cleanly; branch " + worktree.branchName + " was retained.";
    return outcome(std::move(worktree), removed, removal.evidence, std::move(message));
}

}  // namespace tolvarine
