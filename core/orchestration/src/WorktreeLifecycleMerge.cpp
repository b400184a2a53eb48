// Commit and merge of a reviewed managed worktree: one local commit on the worktree's branch, then a
// no-fast-forward merge into the main tree after clean trees and a conflict-free preview. Nothing is
// forced or reset; a failed merge is undone with git's own abort alone.
#include "orchestration/WorktreeLifecycleManager.hpp"

#include "WorktreeGit.hpp"
#include "WorktreeLifecycleSupport.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

namespace tolvarine {

namespace {

constexpr std::string_view mergeConflictMarkers[] = {"<<<<<<<",         ">>>>>>>",       "both modified",
                                                     "changed in both", "added in both", "CONFLICT"};

/// The main tree a project folder belongs to: the nearest folder at or above it that holds ".git", so
/// that two projects inside one repository share it; the folder itself when there is none.
std::string mainTreeOf(const std::string& projectRoot) {
    const auto root = resolvedPath(projectRoot);
    for (auto folder = root;; folder = deletingLastPathComponent(folder)) {
        if (pathExists(appendingPathComponent(folder, ".git"))) return folder;
        if (folder == "/") return root;
    }
}

/// The main trees with a merge in flight in this process. Two merges into one main tree at once would have
/// the second fail on git's index lock and then run "merge --abort", which undoes the first.
struct MergesInFlight {
    std::mutex mutex;
    std::condition_variable_any released;
    std::set<std::string> trees;
};

MergesInFlight& mergesInFlight() {
    static MergesInFlight merges;
    return merges;
}

/// Holds one main tree for a merge until it goes out of scope.
class MainTreeMergeClaim {
public:
    explicit MainTreeMergeClaim(std::string tree) : m_tree(std::move(tree)) {}
    MainTreeMergeClaim(MainTreeMergeClaim&& other) noexcept : m_tree(std::exchange(other.m_tree, std::nullopt)) {}
    MainTreeMergeClaim(const MainTreeMergeClaim&) = delete;
    MainTreeMergeClaim& operator=(const MainTreeMergeClaim&) = delete;
    MainTreeMergeClaim& operator=(MainTreeMergeClaim&&) = delete;
    ~MainTreeMergeClaim() {
        if (!m_tree) return;
        auto& merges = mergesInFlight();
        {
            const std::lock_guard lock(merges.mutex);
            merges.trees.erase(*m_tree);
        }
        merges.released.notify_all();
    }

private:
    std::optional<std::string> m_tree;
};

/// Waits until no other merge of this process holds the project's main tree, then holds it. Nothing when
/// `stop` was requested while waiting, since another merge may hold the tree for minutes.
std::optional<MainTreeMergeClaim> claimMainTreeForMerge(const std::string& projectRoot, std::stop_token stop) {
    auto tree = mainTreeOf(projectRoot);
    auto& merges = mergesInFlight();
    std::unique_lock lock(merges.mutex);
    if (!merges.released.wait(lock, stop, [&] { return !merges.trees.contains(tree); })) return std::nullopt;
    merges.trees.insert(tree);
    return MainTreeMergeClaim(std::move(tree));
}

}  // namespace

ManagedWorktree WorktreeLifecycleManager::commitReviewed(ManagedWorktree worktree, std::stop_token stop) const {
    using enum ManagedWorktreeStatus;
    if (!worktree.reviewPassed) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Commit blocked until the latest worktree review passes.");
    }
    if (worktree.changedFiles.empty()) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Commit blocked because the reviewed worktree has no changes.");
    }
    for (const auto& path : worktree.changedFiles) {
        if (isSensitivePath(path)) {
            return outcome(std::move(worktree), failed, std::nullopt,
                           "Commit blocked because reviewed changes include sensitive paths.");
        }
    }
    // "add -A" in a folder that is no worktree would stage the enclosing main tree.
    if (!orchestration_detail::isLinkedWorktreeFolder(worktree.path)) {
        return outcome(std::move(worktree), failed, std::nullopt, "Could not stage the reviewed worktree changes.");
    }
    // "add -A" takes whatever is in the worktree now, also what appeared after the review: a
    // secret-bearing file among it is refused before anything is staged. Untracked files one by one, so
    // that a new folder cannot hide one.
    const auto stoppedBeforeStaging = [&](const orchestration_detail::GitStep& step) {
        const auto kept = worktree.status;
        return cancelled(std::move(worktree), kept, step.startedEvidence(),
                         "Worktree commit was cancelled before anything was staged.");
    };
    const auto current = git(worktree.path, {"status", "--porcelain", "--untracked-files=all"}, stop);
    if (current.cancelled) return stoppedBeforeStaging(current);
    if (!current.succeeded() || !current.complete) {
        return outcome(std::move(worktree), failed, current.evidence, "Could not stage the reviewed worktree changes.");
    }
    for (const auto& path : statusPaths(current.listing)) {
        if (isSensitivePath(path)) {
            return outcome(std::move(worktree), failed, current.evidence,
                           "Commit blocked because reviewed changes include sensitive paths.");
        }
    }
    const auto stoppedWhileCommitting = [&](const orchestration_detail::GitStep& step) {
        return cancelled(std::move(worktree), failed, step.startedEvidence(),
                         "Worktree commit was cancelled while git was staging or committing; no force or cleanup "
                         "was attempted.");
    };
    const auto stage = git(worktree.path, {"add", "-A"}, stop);
    if (stage.cancelled && !stage.started) return stoppedBeforeStaging(stage);
    if (stage.cancelled) return stoppedWhileCommitting(stage);
    if (!stage.succeeded()) {
        return outcome(std::move(worktree), failed, stage.evidence, "Could not stage the reviewed worktree changes.");
    }
    const auto commit = git(worktree.path, {"commit", "-m", commitMessage(worktree)}, stop, 60);
    if (commit.cancelled) return stoppedWhileCommitting(commit);
    if (!commit.succeeded()) {
        return outcome(std::move(worktree), failed, commit.evidence,
                       "Reviewed worktree commit failed; no force or cleanup was attempted.");
    }
    // The commit is made: a stop now only leaves the head unread.
    const auto head = git(worktree.path, {"rev-parse", "HEAD"}, stop);
    if (head.succeeded()) worktree.headRevision = firstLine(head.evidence.summary);
    auto message = "Reviewed changes committed locally on " + worktree.branchName + ".";
    return outcome(std::move(worktree), committed, commit.evidence, std::move(message));
}

ManagedWorktree WorktreeLifecycleManager::merge(ManagedWorktree worktree, std::stop_token stop) const {
    using enum ManagedWorktreeStatus;
    if (!worktree.reviewPassed || worktree.status != committed) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Merge blocked until reviewed changes are explicitly committed.");
    }
    if (orchestration_detail::looksLikeOption(worktree.branchName)) {
        return outcome(std::move(worktree), failed, std::nullopt, std::string(refusedOptionLikeTextMessage));
    }
    if (!orchestration_detail::isLinkedWorktreeFolder(worktree.path)) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Merge blocked because the managed worktree is not clean.");
    }
    const auto stoppedBeforeMerging = [&](std::optional<CommandEvidence> evidence) {
        return cancelled(std::move(worktree), committed, std::move(evidence),
                         "Worktree merge was cancelled before the main working tree was changed.");
    };
    const auto worktreeStatus = git(worktree.path, {"status", "--porcelain", "--untracked-files=normal"}, stop);
    if (worktreeStatus.cancelled) return stoppedBeforeMerging(worktreeStatus.startedEvidence());
    if (!worktreeStatus.clean()) {
        return outcome(std::move(worktree), failed, worktreeStatus.evidence,
                       "Merge blocked because the managed worktree is not clean.");
    }
    const auto mainTreeClaim = claimMainTreeForMerge(worktree.projectRoot, stop);
    if (!mainTreeClaim) return stoppedBeforeMerging(std::nullopt);
    const auto mainStatus = git(worktree.projectRoot, {"status", "--porcelain", "--untracked-files=normal"}, stop);
    if (mainStatus.cancelled) return stoppedBeforeMerging(mainStatus.startedEvidence());
    if (!mainStatus.clean()) {
        return outcome(std::move(worktree), blocked, mainStatus.evidence,
                       "Merge blocked because the main working tree is dirty.");
    }
    const auto preview =
        git(worktree.projectRoot, {"merge-tree", "--write-tree", "--", "HEAD", worktree.branchName}, stop, 60, 40'000);
    if (preview.cancelled) return stoppedBeforeMerging(preview.startedEvidence());
    bool conflicts = !preview.succeeded();
    for (const auto marker : mergeConflictMarkers) conflicts = conflicts || contains(preview.evidence.summary, marker);
    if (conflicts) {
        return outcome(std::move(worktree), failed, preview.evidence,
                       "Merge preview found conflicts; the main working tree was not changed.");
    }
    const auto mergeStep =
        git(worktree.projectRoot, {"merge", "--no-ff", "--no-edit", "--", worktree.branchName}, stop, 120, 40'000);
    if (mergeStep.cancelled && !mergeStep.started) return stoppedBeforeMerging(mergeStep.startedEvidence());
    if (!mergeStep.succeeded()) {
        // The abort runs even after a stop: a merge ended half-way must not stay in the user's main tree.
        const auto abort = git(worktree.projectRoot, {"merge", "--abort"}, std::stop_token(), 60);
        const auto what = abort.succeeded() ? std::string_view("the partial merge was aborted")
                                            : std::string_view(
                                                  "automatic merge abort also failed and the repository needs manual "
                                                  "attention");
        const auto how = mergeStep.cancelled ? std::string_view("Git merge was cancelled; ")
                                             : std::string_view("Git merge failed; ");
        auto message = std::string(how) + std::string(what) + ". No force or reset was used.";
        // Aborted after a stop, the main tree is as it was and the committed branch may be merged again.
        if (mergeStep.cancelled && abort.succeeded()) {
            return cancelled(std::move(worktree), committed, mergeStep.startedEvidence(), std::move(message));
        }
        return outcome(std::move(worktree), failed, mergeStep.evidence, std::move(message));
    }
    // The merge is made: a stop now only leaves the head unread.
    const auto head = git(worktree.projectRoot, {"rev-parse", "HEAD"}, stop);
    if (head.succeeded()) worktree.headRevision = firstLine(head.evidence.summary);
    worktree.mergedAt = m_clock->now();
    return outcome(std::move(worktree), ManagedWorktreeStatus::merged, mergeStep.evidence,
                   "Reviewed branch merged locally; run the combined diff review before closeout.");
}

}  // namespace tolvarine
