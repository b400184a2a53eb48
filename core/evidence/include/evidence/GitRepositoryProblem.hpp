// What stands between the workbench and a project's git repository, said in the window's words with what to
// do about it: no repository, a bare one, one git refuses because another user owns it, one without a commit.
// Told from a failed git command's exit and the file system, not from git's wording, which a translated git
// changes; only the command git prints for marking a repository safe is read from its message.
#pragma once

#include "foundation/ProcessResult.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct GitRepositoryProblem {
    enum class Kind { notRepository, bareRepository, notTrusted, noCommits, unreadable };

    static constexpr std::string_view notRepositoryMessage =
        "The project is not a Git repository: open a folder inside a Git work tree, or run git init there and make "
        "a first commit.";
    static constexpr std::string_view bareRepositoryMessage =
        "The project is a bare Git repository, which has no work tree: open a work tree of it (a git clone), not "
        "the bare repository.";
    /// Followed by the folder git names (the project folder when git names none).
    static constexpr std::string_view notTrustedPrefix =
        "Git refuses the repository because another user owns it. If you trust it, mark it safe with git config "
        "--global --add safe.directory ";
    static constexpr std::string_view noCommitsMessage =
        "The repository has no commits yet: make a first commit, then try again.";
    static constexpr std::string_view unreadableMessage = "Git could not read the state of the repository.";
    /// The status line of a start in a bare repository, which opens the sample project instead.
    static constexpr std::string_view startedInBareRepositoryMessage =
        "The workbench was started in a bare Git repository, which has no work tree, so the sample project is "
        "open: start it in a work tree of the repository (a git clone), not in the bare repository.";

    Kind kind = Kind::unreadable;
    std::string message;

    /// Why a git command run in `folder` did not succeed (`failed` exited with a code other than 0, or timed
    /// out): notTrusted when git's message names the safe.directory setting; else, unless it timed out, by
    /// the file system: notRepository when neither the folder nor one above it holds a repository,
    /// bareRepository when the folder or one above it is a repository without a work tree; else unreadable.
    static GitRepositoryProblem of(const ProcessResult& failed, const std::filesystem::path& folder);

    static GitRepositoryProblem noCommits();
    static GitRepositoryProblem unreadable();

    /// The bare repository `folder` lies in (the folder itself or one above it), when no work tree holds
    /// it: a folder holding a "HEAD" file and "objects" and "refs" folders. Reads the file system only.
    static std::optional<std::filesystem::path> bareRepositoryAround(const std::filesystem::path& folder);

    friend bool operator==(const GitRepositoryProblem&, const GitRepositoryProblem&) = default;
};

}  // namespace tolvarine
