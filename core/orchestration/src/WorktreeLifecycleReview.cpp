// The review of one managed worktree: eight read-only git commands since the recorded base revision
// decide which files changed, the diff statistics and whether the changes may be committed.
#include "orchestration/WorktreeLifecycleManager.hpp"

#include "WorktreeGit.hpp"
#include "WorktreeLifecycleSupport.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <utility>

namespace tolvarine {

ManagedWorktree WorktreeLifecycleManager::review(ManagedWorktree worktree, std::stop_token stop) const {
    using enum ManagedWorktreeStatus;
    if (!pathExists(worktree.path) || !orchestration_detail::isLinkedWorktreeFolder(worktree.path)) {
        return outcome(std::move(worktree), failed, std::nullopt, "Cannot review a missing worktree.");
    }
    if (!worktree.baseRevision || worktree.baseRevision->empty()) {
        return outcome(std::move(worktree), failed, std::nullopt, "Cannot review without a recorded base revision.");
    }
    if (orchestration_detail::looksLikeOption(*worktree.baseRevision)) {
        return outcome(std::move(worktree), failed, std::nullopt, std::string(refusedOptionLikeTextMessage));
    }
    const auto range = *worktree.baseRevision + "...HEAD";
    // Untracked files one by one: a new folder is otherwise listed as the folder alone, and a secret
    // inside it would reach the commit unseen.
    const auto status = git(worktree.path, {"status", "--porcelain", "--untracked-files=all"}, stop);
    const auto names = git(worktree.path, {"diff", "--name-only", "--end-of-options", range}, stop);
    const auto committedCheck = git(worktree.path, {"diff", "--check", "--end-of-options", range}, stop);
    const auto stagedCheck = git(worktree.path, {"diff", "--cached", "--check"}, stop);
    const auto unstagedCheck = git(worktree.path, {"diff", "--check"}, stop);
    const auto committedStat = git(worktree.path, {"diff", "--stat", "--end-of-options", range}, stop);
    const auto stagedStat = git(worktree.path, {"diff", "--cached", "--stat"}, stop);
    const auto unstagedStat = git(worktree.path, {"diff", "--stat"}, stop);

    // A stopped step starts none after it; the first one stopped is the one to show.
    for (const auto* step :
         {&status, &names, &committedCheck, &stagedCheck, &unstagedCheck, &committedStat, &stagedStat, &unstagedStat}) {
        if (!step->cancelled) continue;
        const auto kept = worktree.status;
        return cancelled(std::move(worktree), kept, step->startedEvidence(),
                         "Worktree review was cancelled; the earlier review result was kept.");
    }

    // A list cut at its cap would let the paths past the cut reach the commit unreviewed.
    if (!status.succeeded() || !names.succeeded() || !status.complete || !names.complete) {
        return outcome(std::move(worktree), failed, status.evidence, "Could not collect worktree review evidence.");
    }
    auto changed = statusPaths(status.listing);
    for (auto& path : nonEmptyLines(names.listing)) changed.push_back(std::move(path));
    worktree.changedFiles = orchestration_detail::uniqued(std::move(changed));

    std::vector<std::string> sensitive;
    for (const auto& path : worktree.changedFiles) {
        if (isSensitivePath(path)) sensitive.push_back(path);
    }
    const bool checksPass = committedCheck.succeeded() && stagedCheck.succeeded() && unstagedCheck.succeeded();

    std::vector<std::string> stats;
    for (const auto* step : {&committedStat, &stagedStat, &unstagedStat}) {
        if (!trimmed(step->evidence.summary).empty()) stats.push_back(step->evidence.summary);
    }
    worktree.diffSummary = join(stats, "\n");
    worktree.reviewPassed = checksPass && sensitive.empty();
    worktree.reviewedAt = m_clock->now();
    worktree.updatedAt = m_clock->now();

    if (worktree.reviewPassed) {
        const auto count = worktree.changedFiles.size();
        auto message = count == 0 ? std::string("Review passed; the worktree has no changes to commit.")
                                  : "Review passed for " + std::to_string(count) +
                                        " changed file(s); explicit commit is required before merge.";
        return outcome(std::move(worktree), reviewed, unstagedCheck.evidence, std::move(message));
    }
    const auto& deciding = !committedCheck.succeeded() ? committedCheck
                           : !stagedCheck.succeeded()  ? stagedCheck
                                                       : unstagedCheck;
    auto message = sensitive.empty()
                       ? std::string("Review failed because git diff --check reported an issue.")
                       : "Review blocked because sensitive paths were changed: " + join(sensitive, ", ") + ".";
    return outcome(std::move(worktree), failed, deciding.evidence, std::move(message));
}

}  // namespace tolvarine
