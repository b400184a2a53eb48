/*
 * Plans, creates and inspects managed worktrees, each described by a record that is passed in by
 * value and handed back updated. A record is first planned without running git, then created
 * through a fixed series of git commands, and later inspected to refresh its changed files, head
 * and status. Git commands pass through one helper that yields a step, and two small functions
 * turn the result into a returned record: one for a finished outcome, one for a stop. The path and
 * exclude-file checks come before git adds anything, because later commit, merge and removal rely
 * on the folder being a linked worktree directly inside the managed folder.
 */
#include "orchestration/WorktreeLifecycleManager.hpp"

#include "WorktreeGit.hpp"
#include "WorktreeLifecycleSupport.hpp"

#include "foundation/GitExcludeFile.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "orchestration/WorktreeManager.hpp"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tolvarine {

namespace orchestration_detail {

// Git gives a linked worktree a `.git` file, while a main working tree normally has a `.git`
// directory, so only a regular file counts. The status is taken without following links, and a
// lookup error gives false.
bool isLinkedWorktreeFolder(std::string_view path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(appendingPathComponent(path, ".git"), error);
    return !error && status.type() == std::filesystem::file_type::regular;
}

}  // namespace orchestration_detail

namespace {

/// Adds "/<project below the top level>/.build/tolvarine-worktrees/" to the exclude file of the
/// repository whose top level git printed. Throws with the reason when it cannot.
void excludeManagedFolder(std::string_view projectRoot, std::string_view topLevel) {
    // Both paths are resolved before they are compared, since git may print the top level with
    // symbolic links already followed while the project root still goes through one.
    const auto top = resolvedPath(topLevel);
    const auto root = resolvedPath(projectRoot);
    std::string folder(WorktreeManager::managedFolder);
    // The pattern must be relative to the repository's top level. With top `/r` and project
    // `/r/app`, the folder becomes `app/.build/tolvarine-worktrees`; when the two are equal it
    // stays `.build/tolvarine-worktrees`.
    if (root != top) {
        const auto below = pathBelow(root, top);
        if (!below) {
            throw std::runtime_error("the project folder " + root + " is not inside the repository's top level " + top);
        }
        folder = std::string(*below) + "/" + folder;
    }
    GitExcludeFile::addExcludePattern(top, GitExcludeFile::anchoredFolderPattern(folder),
                                      "Worktrees managed by Tolvarine");
}

}  // namespace

// A null clock is replaced by the system clock. The runner has no such fallback and is
// dereferenced for each command, so it must not be null.
WorktreeLifecycleManager::WorktreeLifecycleManager(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor,
                                                   std::shared_ptr<const Clock> clock)
    : m_runner(std::move(runner)),
      m_redactor(redactor),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

// Applies the shared summary limit and passes on the caller's stop and limits. A cancelled step
// never counts as succeeded, so a caller that treats a stop differently from a failure has to test
// `cancelled` first.
orchestration_detail::GitStep WorktreeLifecycleManager::git(const std::string& directory,
                                                            const std::vector<std::string>& arguments,
                                                            std::stop_token stop, double timeoutSeconds,
                                                            std::int64_t outputLimit) const {
    return orchestration_detail::runGit(*m_runner, *m_clock, directory, arguments,
                                        orchestration_detail::GitLimits{timeoutSeconds, outputLimit},
                                        summaryCharacterLimit, std::move(stop));
}

// The evidence is replaced even when none is given, so a refusal made before any command ran
// clears what an earlier operation left in the record.
ManagedWorktree WorktreeLifecycleManager::outcome(ManagedWorktree worktree, ManagedWorktreeStatus status,
                                                  std::optional<CommandEvidence> evidence, std::string message) const {
    worktree.status = status;
    worktree.lastEvidence = std::move(evidence);
    worktree.message = std::move(message);
    worktree.updatedAt = m_clock->now();
    return worktree;
}

// Unlike `outcome`, this keeps the earlier evidence when the stop came before the command started,
// because there is then nothing newer to show.
ManagedWorktree WorktreeLifecycleManager::cancelled(ManagedWorktree worktree, ManagedWorktreeStatus status,
                                                    std::optional<CommandEvidence> evidence,
                                                    std::string message) const {
    if (evidence) worktree.lastEvidence = std::move(evidence);
    worktree.status = status;
    worktree.message = std::move(message);
    worktree.updatedAt = m_clock->now();
    return worktree;
}

// Accepts only a direct child of the managed folder. Under project `/p`,
// `/p/.build/tolvarine-worktrees/a` passes, while `/p/.build/tolvarine-worktrees/a/b` fails
// because its parent is `a`, and the managed folder itself fails because its parent is `.build`.
bool WorktreeLifecycleManager::scopedPathIsValid(const ManagedWorktree& worktree) {
    // A relative text would name one folder here and another under "git -C <root>".
    if (!worktree.path.starts_with('/')) return false;
    const auto managed = resolvedPath(appendingPathComponent(worktree.projectRoot, WorktreeManager::managedFolder));
    const auto candidate = standardizedPath(worktree.path);
    const auto last = lastPathComponent(candidate);
    if (last.empty() || last == "." || last == "..") return false;
    // Only the parent is resolved, so a project reached through a symbolic link still matches,
    // while a link in the last component is not followed here.
    return resolvedPath(deletingLastPathComponent(candidate)) == managed;
}

std::string WorktreeLifecycleManager::firstLine(std::string_view text) {
    return orchestration_detail::firstLine(text);
}
std::vector<std::string> WorktreeLifecycleManager::nonEmptyLines(std::string_view text) {
    return orchestration_detail::nonEmptyLines(text);
}
std::vector<std::string> WorktreeLifecycleManager::statusPaths(std::string_view text) {
    return orchestration_detail::statusPaths(text);
}

// Only the text of the path is handed to the redactor. `commitReviewed` asks this for the recorded
// changes and again for the paths git lists just before staging.
bool WorktreeLifecycleManager::isSensitivePath(std::string_view path) const {
    return m_redactor.status(path) == RedactionStatus::blocked;
}

std::string WorktreeLifecycleManager::commitMessage(const ManagedWorktree& worktree) {
    return "tolvarine: " + enumString(worktree.role) + " " + WorktreeManager::id8(worktree.taskID);
}

// Builds the record only: no folder is made and no git command runs. The id is random on each
// call, so planning the same task twice gives two distinct records.
ManagedWorktree WorktreeLifecycleManager::plan(const Uuid& taskID, AgentRole role, std::string_view projectRoot) const {
    const auto plan = WorktreeManager().plan(taskID, role, projectRoot);
    ManagedWorktree worktree;
    worktree.id = Uuid::random();
    worktree.taskID = taskID;
    worktree.role = role;
    worktree.projectRoot = standardizedPath(projectRoot);
    worktree.path = plan.path;
    worktree.branchName = plan.branchName;
    worktree.status = ManagedWorktreeStatus::planned;
    worktree.message = "Worktree planned; no local mutation has run.";
    worktree.createdAt = m_clock->now();
    worktree.updatedAt = m_clock->now();
    return worktree;
}

// The order goes from checks on the record alone, through git commands that only read, to the one
// command that adds the worktree. An existing path or branch is never reused or overwritten; the
// record comes back ready, blocked, failed or, after an early stop, with its incoming status.
ManagedWorktree WorktreeLifecycleManager::create(ManagedWorktree worktree, std::stop_token stop) const {
    using enum ManagedWorktreeStatus;
    // `creating` is never returned: a creation stopped before git added anything leaves the status as
    // it came.
    const auto incoming = worktree.status;
    worktree.status = creating;
    worktree.updatedAt = m_clock->now();
    if (!scopedPathIsValid(worktree)) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Worktree path is outside the managed .build/tolvarine-worktrees directory.");
    }
    std::error_code existsError;
    // The link itself is examined, so even a symbolic link whose target is gone counts as an
    // existing path.
    if (std::filesystem::exists(std::filesystem::symlink_status(worktree.path, existsError))) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Worktree path already exists; inspect or remove it explicitly.");
    }
    // The branch name follows `-b` directly, ahead of the `--` that ends the options, so that
    // separator cannot protect it and a leading dash has to be refused here.
    if (orchestration_detail::looksLikeOption(worktree.branchName)) {
        return outcome(std::move(worktree), failed, std::nullopt, std::string(refusedOptionLikeTextMessage));
    }
    // Moves the record out through a reference capture, so its result must be returned at once and
    // `worktree` not used afterwards.
    const auto stoppedBeforeAdding = [&](const orchestration_detail::GitStep& step) {
        return cancelled(std::move(worktree), incoming, step.startedEvidence(),
                         "Worktree creation was cancelled before the worktree was added.");
    };
    const auto topLevel = git(worktree.projectRoot, {"rev-parse", "--show-toplevel"}, stop);
    if (topLevel.cancelled) return stoppedBeforeAdding(topLevel);
    if (!topLevel.succeeded()) {
        return outcome(std::move(worktree), failed, topLevel.evidence,
                       "Selected project is not a usable git repository.");
    }
    // Before the main tree's status is read, so that worktrees made earlier never count as its changes.
    try {
        excludeManagedFolder(worktree.projectRoot, firstLine(topLevel.listing));
    } catch (const std::exception& error) {
        return outcome(std::move(worktree), failed, topLevel.evidence,
                       std::string("Could not keep the managed worktree folder out of the main working tree's "
                                   "status: ") +
                           error.what());
    }
    const auto mainStatus = git(worktree.projectRoot, {"status", "--porcelain", "--untracked-files=normal"}, stop);
    if (mainStatus.cancelled) return stoppedBeforeAdding(mainStatus);
    if (!mainStatus.succeeded()) {
        return outcome(std::move(worktree), failed, mainStatus.evidence, "Could not inspect the main working tree.");
    }
    // Any printed line blocks the creation, untracked entries included. The result is `blocked`
    // rather than `failed`, since git worked and the user can clear the cause.
    if (!trimmed(mainStatus.evidence.summary).empty()) {
        return outcome(
            std::move(worktree), blocked, mainStatus.evidence,
            "Creation blocked because the main working tree is dirty; commit or stash it outside Tolvarine first.");
    }
    // Read before the worktree is added, so a repository without a commit ends here with its own
    // message. The value later becomes both base and head revision.
    const auto base = git(worktree.projectRoot, {"rev-parse", "HEAD"}, stop);
    if (base.cancelled) return stoppedBeforeAdding(base);
    if (!base.succeeded()) {
        return outcome(std::move(worktree), failed, base.evidence, "Could not resolve the worktree base revision.");
    }
    std::error_code folderError;
    // Creates only the parent; the last folder is left for git to make. A parent that already
    // exists is no error.
    std::filesystem::create_directories(deletingLastPathComponent(worktree.path), folderError);
    if (folderError) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Could not create the managed worktree parent directory: " + folderError.message());
    }
    const auto add = git(worktree.projectRoot,
                         {"worktree", "add", "-b", worktree.branchName, "--", worktree.path, "HEAD"}, stop, 60);
    // A stop before the launch changed nothing, so the incoming status is restored. Once git was
    // started it may have left a branch or a partial folder, so the next case reports `failed`
    // instead.
    if (add.cancelled && !add.started) return stoppedBeforeAdding(add);
    if (add.cancelled) {
        return cancelled(std::move(worktree), failed, add.startedEvidence(),
                         "Worktree creation was cancelled while git was adding the worktree; no force or cleanup "
                         "was attempted.");
    }
    if (!add.succeeded()) {
        return outcome(std::move(worktree), failed, add.evidence,
                       "Git worktree creation failed without forcing or deleting an existing branch.");
    }
    const auto revision = firstLine(base.evidence.summary);
    worktree.baseRevision = revision;
    worktree.headRevision = revision;
    // Built before the call because `outcome` takes the record by move, and the order in which
    // arguments are evaluated is not fixed: the branch name could already be gone.
    const auto message = "Managed worktree created on " + worktree.branchName + ".";
    return outcome(std::move(worktree), ready, add.evidence, message);
}

// Refreshes the record from the worktree's own status and head; it changes no files in the
// worktree.
ManagedWorktree WorktreeLifecycleManager::inspect(ManagedWorktree worktree, std::stop_token stop) const {
    using enum ManagedWorktreeStatus;
    // Without its `.git` file the folder would still lie inside the main repository, and git would
    // report on that one instead. A record already marked removed keeps that status; any other
    // becomes failed.
    if (!pathExists(worktree.path) || !orchestration_detail::isLinkedWorktreeFolder(worktree.path)) {
        const bool wasRemoved = worktree.status == removed;
        worktree.status = wasRemoved ? removed : failed;
        worktree.message = wasRemoved ? "Worktree was removed cleanly." : "Managed worktree path is missing.";
        worktree.updatedAt = m_clock->now();
        return worktree;
    }
    const auto stopped = [&](const orchestration_detail::GitStep& step) {
        const auto kept = worktree.status;
        return cancelled(std::move(worktree), kept, step.startedEvidence(),
                         "Worktree inspection was cancelled; the record was not refreshed.");
    };
    const auto status = git(worktree.path, {"status", "--porcelain", "--untracked-files=normal"}, stop);
    if (status.cancelled) return stopped(status);
    if (!status.succeeded()) {
        return outcome(std::move(worktree), failed, status.evidence, "Could not inspect managed worktree status.");
    }
    const auto head = git(worktree.path, {"rev-parse", "HEAD"}, stop);
    if (head.cancelled) return stopped(head);
    // Stored only after both commands got past their stop checks, so a cancelled inspection leaves
    // the previous list in place. A failed head lookup likewise keeps the old revision.
    worktree.changedFiles = statusPaths(status.listing);
    if (head.succeeded()) worktree.headRevision = firstLine(head.evidence.summary);
    auto next = worktree.status;
    // Changes override every earlier status: a committed worktree with a new edit becomes
    // `changesPresent`, which `merge` then refuses. Without changes, reviewed, committed, merged
    // and removed are kept, while others such as planned or failed become `ready`.
    if (!worktree.changedFiles.empty()) {
        next = changesPresent;
    } else if (next != reviewed && next != committed && next != merged && next != removed) {
        next = ready;
    }
    // Counts status entries, not files: a new folder holding ten untracked files is listed as one
    // entry under `--untracked-files=normal`.
    auto message = worktree.changedFiles.empty()
                       ? std::string("Managed worktree is clean.")
                       : std::to_string(worktree.changedFiles.size()) + " changed file(s) require review.";
    return outcome(std::move(worktree), next, status.evidence, std::move(message));
}

}  // namespace tolvarine
