// Carries a managed worktree through its guarded life cycle on the user's repository (plan, create,
// inspect, review, commit, merge, remove). It never forces git, never resets, cleans or deletes a
// branch, and refuses instead of guessing whenever a tree is not in the expected state.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/ManagedWorktree.hpp"
#include "orchestration/WorktreeRemovalListing.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

namespace orchestration_detail {
struct GitStep;
}

/// Every operation takes a record and returns an updated copy whose `status`, `message`, `lastEvidence`
/// and `updatedAt` describe its outcome; none throws. Git runs as "/usr/bin/env git -C <folder> ..." with
/// no working directory and no standard input, 30 s and 12,000 bytes per stream unless stated; a step
/// succeeds only with exit code 0. Evidence summaries keep the output untrimmed and unredacted, cut to
/// 12,000 characters.
///
/// Before any git command runs inside a worktree, `<path>/.git` must be a regular file (the mark of a
/// linked worktree); otherwise the worktree counts as missing, so that no command falls through to the
/// repository that encloses the folder. A stored branch or revision that begins with "-" is never passed
/// to git. Merges into one main tree (all projects inside one repository checkout) run one at a time in
/// this process.
///
/// Operations on the same record must not overlap; the caller runs one per record at a time.
class WorktreeLifecycleManager {
public:
    static constexpr std::size_t summaryCharacterLimit = 12'000;
    static constexpr std::string_view refusedOptionLikeTextMessage =
        "Refused because a stored branch or revision begins with \"-\" and git would read it as an option.";

    WorktreeLifecycleManager(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor,
                             std::shared_ptr<const Clock> clock = nullptr);

    /// A new `planned` record for the task and role, its path and branch from WorktreeManager; the root
    /// is stored standardised. No input or output.
    ManagedWorktree plan(const Uuid& taskID, AgentRole role, std::string_view projectRoot) const;

    // Every operation below takes a stop token. A stop ends the running git command's group at once,
    // starts nothing after it, and the outcome says the operation was cancelled (never a success, never
    // a time-out). A record whose repository was left as it was keeps its status; one where git was
    // stopped while it changed something (adding, staging or committing, removing, or a merge whose
    // abort failed) becomes `failed`. A stopped merge is undone with git's own abort, which runs even
    // though the stop was requested.

    /// Adds the worktree on a new branch at the project's HEAD: `ready`, `blocked` when the main working
    /// tree is dirty, `failed` otherwise. On the way it adds the managed folder to the repository's
    /// `info/exclude`, so that worktrees never make the main tree look dirty.
    ManagedWorktree create(ManagedWorktree worktree, std::stop_token stop = {}) const;
    /// Reads the worktree's status and head: `changesPresent`, `ready`, `failed`, or the status kept.
    ManagedWorktree inspect(ManagedWorktree worktree, std::stop_token stop = {}) const;
    /// Eight read-only commands since the base revision decide `reviewed` or `failed`. Untracked files are
    /// listed one by one, and evidence cut at its cap is not collectable.
    ManagedWorktree review(ManagedWorktree worktree, std::stop_token stop = {}) const;
    /// Stages everything and commits on the worktree's branch after a passed review. Refuses first when
    /// the worktree now holds a secret-bearing path (listed file by file), even one that appeared after
    /// the review, so that staging never takes it.
    ManagedWorktree commitReviewed(ManagedWorktree worktree, std::stop_token stop = {}) const;
    /// Merges a committed branch into the main tree with a merge commit, after clean trees and a
    /// conflict-free preview; a failed merge is aborted with git's own abort and nothing else.
    ManagedWorktree merge(ManagedWorktree worktree, std::stop_token stop = {}) const;

    /// What removal would delete beyond the committed files: git's porcelain status of the worktree with
    /// its ignored entries (a folder that matches an ignore pattern as one entry) and its untracked files
    /// one by one, NUL-separated so that every name is literal, with the life cycle's time-out and output
    /// cap (30 s, 12,000 bytes) and the evidence library's pinning (no optional locks, pager, colour or
    /// file-system monitor). Git's warnings (an unreadable folder) fail the listing, since the folder
    /// would be deleted unseen. A folder that is absent or holds no worktree mark has an empty listing,
    /// since removal deletes nothing there; one outside the managed folder fails without a command.
    WorktreeRemovalListing removalListing(const ManagedWorktree& worktree, std::stop_token stop = {}) const;

    /// Removes a clean worktree without force; its branch is kept. `git worktree remove` deletes the
    /// ignored files with the folder, so after the clean check the removal listing is made again, and
    /// removal goes on only when it is whole (never cut or failed), holds no untracked or changed file,
    /// and either holds no ignored entry or has exactly `confirmedFingerprint`, the fingerprint of the
    /// listing the user confirmed. Otherwise the record is `removalBlocked` with a message that counts
    /// the entries and names the first ones.
    ManagedWorktree remove(ManagedWorktree worktree, const std::optional<std::string>& confirmedFingerprint = {},
                           std::stop_token stop = {}) const;

    /// True when the folder is a direct child of `<projectRoot>/.build/tolvarine-worktrees` (both sides
    /// standardised and links resolved) with a real last component, and the path text is absolute.
    static bool scopedPathIsValid(const ManagedWorktree& worktree);
    /// The readers of git's output: the first non-empty line (untrimmed); every line trimmed, empty ones
    /// dropped; the paths of porcelain status lines (from the fourth character, trailing white space
    /// removed, a rename's new path, quotes removed from both ends, lines of two characters skipped).
    static std::string firstLine(std::string_view text);
    static std::vector<std::string> nonEmptyLines(std::string_view text);
    static std::vector<std::string> statusPaths(std::string_view text);

    /// True when the lower-cased path contains one of the redactor's blocked fragments.
    bool isSensitivePath(std::string_view path) const;
    /// The commit message of a reviewed worktree: "tolvarine: <role> <id8>".
    static std::string commitMessage(const ManagedWorktree& worktree);

private:
    ManagedWorktree outcome(ManagedWorktree worktree, ManagedWorktreeStatus status,
                            std::optional<CommandEvidence> evidence, std::string message) const;
    /// The outcome of a stopped operation: the stopped command's evidence when it had started (else the
    /// record's is kept), `status`, `message`.
    ManagedWorktree cancelled(ManagedWorktree worktree, ManagedWorktreeStatus status,
                              std::optional<CommandEvidence> evidence, std::string message) const;

    /// One git command in `directory` through the runner (30 s and 12,000 bytes per stream by default).
    orchestration_detail::GitStep git(const std::string& directory, const std::vector<std::string>& arguments,
                                      std::stop_token stop, double timeoutSeconds = 30,
                                      std::int64_t outputLimit = 12'000) const;

    std::shared_ptr<ProcessRunning> m_runner;
    SecretRedactor m_redactor;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace tolvarine
