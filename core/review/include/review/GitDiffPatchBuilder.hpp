// Builds the patch preview of one file of the project: its diff against the last commit (or, for a file
// git does not track, against nothing), or the branch's committed change of it, redacted and parsed into
// numbered lines; and chooses which of the two the diff review shows.
#pragma once

#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"
#include "review/DiffFilePatch.hpp"
#include "review/DiffReviewSource.hpp"
#include "review/DiffReviewWorkingState.hpp"
#include "review/UnifiedDiffParser.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvarine {

/// Holds no mutable state: several builds may run at once.
class GitDiffPatchBuilder {
public:
    static constexpr double timeoutSeconds = 20;
    static constexpr std::int64_t outputLimit = 120'000;
    static constexpr std::size_t failureMessageLimit = 1'000;

    static constexpr std::string_view outsideProjectMessage = "Diff path is outside the selected project.";
    static constexpr std::string_view blockedPathMessage = "Diff preview is blocked for a sensitive path.";
    static constexpr std::string_view noPatchMessage = "No current patch is available for this file.";
    static constexpr std::string_view gitFailedMessage = "Git could not build this file diff.";
    static constexpr std::string_view cancelledMessage = "The diff preview was cancelled.";

    GitDiffPatchBuilder(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor = {},
                        UnifiedDiffParser parser = {});

    /// The preview of `file` (trimmed; the trimmed text is the result's `file` and the path given to git)
    /// under `projectRoot`. Refuses an empty, absolute or climbing path, the root itself, and a path
    /// whose symbolic links lead outside the project, before git runs; refuses a path the redactor
    /// blocks. Runs `git diff HEAD` of the file, and for an untracked file that exists a diff against
    /// /dev/null; with a committed `source`, the diff of the file from its merge base to its head commit
    /// instead, and nothing else. The output is redacted before it is parsed. A git failure gives git's standard error
    /// (redacted, trimmed, at most 1,000 characters) as the message; git output cut at 120,000 bytes
    /// gives the lines before the cut and the line it fell in, cut (short of a secret the cut may have left
    /// unrecognisable), marked truncated. A stop ends the running git command's group at
    /// once and runs no other: the patch then has no lines and `cancelledMessage`. Never throws: every
    /// failure is a patch without lines and with a message.
    DiffFilePatch build(const std::filesystem::path& projectRoot, std::string_view file, std::int64_t maxLines,
                        std::stop_token stop = {}, const DiffReviewSource& source = {}) const;

    /// What the diff review of `projectRoot` shows: the branch's committed change when the working tree
    /// has no change of its own (untracked files counted, as a pull request's preview counts them), HEAD
    /// is on a branch other than the base, and HEAD is ahead of the merge base of the base and HEAD;
    /// otherwise the working tree. The base is `baseBranch` trimmed ("main" when empty): the origin's
    /// branch of that name when it was fetched, else the local branch. A name that is not a branch name,
    /// a base that does not exist, a git failure and a stop all give the working tree. Reads the working
    /// state first, then decides as `source(projectRoot, state)` does.
    DiffReviewSource source(const std::filesystem::path& projectRoot, std::string_view baseBranch,
                            std::stop_token stop = {}) const;

    /// The same choice, from a working state read before: runs only `git merge-base` of the base's commit and
    /// HEAD, and only when the state has a base (a clean tree on a branch other than the base).
    DiffReviewSource source(const std::filesystem::path& projectRoot, const DiffReviewWorkingState& state,
                            std::stop_token stop = {}) const;

    /// What the review of `file` under `projectRoot` against `baseBranch` (as `source` takes it) is made of,
    /// cheaply read: the branch, the HEAD commit and the status of every changed or untracked path (one
    /// `git status`), and, when the tree is clean on a branch other than the base, the base's commit (one
    /// `git rev-parse`, two when the origin's branch was never fetched), so that a fetch that moved the base
    /// shows; then the file's size and modification time. Equal answers mean the source and the file's patch
    /// would come out as they did; nothing when git fails, is cut or is stopped.
    std::optional<DiffReviewWorkingState> workingState(const std::filesystem::path& projectRoot, std::string_view file,
                                                       std::string_view baseBranch, std::stop_token stop = {}) const;

    /// The lexical path test: not empty, not absolute, no ".." component, and strictly below `root`
    /// (standardised, links resolved) once appended to it.
    static bool isSafe(std::string_view relativePath, std::string_view root);

    /// The message of a preview that `maxLines` cut.
    static std::string limitedMessage(std::int64_t maxLines);
    /// The message of a preview whose git output was cut at the output cap.
    static std::string outputCutMessage();

private:
    /// Runs one git command; a command that cannot start is exit code 127 with the reason as its standard
    /// error, and one asked to stop before it started is not started and comes back cancelled.
    ProcessResult gitDiff(const std::vector<std::string>& arguments, std::stop_token stop) const;

    std::shared_ptr<ProcessRunning> m_runner;
    SecretRedactor m_redactor;
    UnifiedDiffParser m_parser;
};

}  // namespace tolvarine
