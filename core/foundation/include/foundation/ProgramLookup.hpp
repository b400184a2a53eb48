// How the workbench finds an outside program on Linux: for an agent's command-line program an override
// variable, then each PATH folder, then the usual install locations (the system folders, the user's,
// npm's global prefix); for git and gh each PATH folder, then the system's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Reads the file system and the user's ".npmrc"; never starts a program and never fails.
struct ProgramLookup {
    ProgramLookup() = delete;

    /// The override variable's value trimmed (when not blank), then `programName` in each non-empty
    /// piece of PATH, then the known locations; a path textually equal to an earlier one is dropped.
    static std::vector<std::string> candidatePaths(const std::map<std::string, std::string>& environment,
                                                   std::string_view overrideVariable, std::string_view programName,
                                                   const std::vector<std::string>& knownLocations);

    /// `programName` in each non-empty piece of PATH, in order, without repeats.
    static std::vector<std::string> searchPathCandidates(const std::map<std::string, std::string>& environment,
                                                         std::string_view programName);

    /// The first candidate that names a regular file the current user may execute, absolute and with
    /// "." and ".." removed when that names the same file (kept as it was, made absolute, when a
    /// symbolic link before a ".." makes the lexical form another file); nothing when none passes.
    static std::optional<std::string> firstExecutable(const std::vector<std::string>& candidates);

    /// The program path a consumer fixes: `explicitPath` unchanged when given (not tested), else
    /// `firstExecutable`, else the first candidate even though it is not executable (so a wrong override
    /// is what gets reported and run), else the bare `programName`.
    static std::string fixedPath(const std::optional<std::string>& explicitPath,
                                 const std::vector<std::string>& candidates, std::string_view programName);

    /// Four paths: "/usr/local/bin/<name>", "/usr/bin/<name>", the home folder's ".local/bin/<name>",
    /// and "bin/<name>" under npm's global prefix: the last `prefix=` line of the home folder's ".npmrc"
    /// when it gives an absolute path (a leading "~/" or "${HOME}" counts as the home folder), else the
    /// home folder's ".npm-global".
    static std::vector<std::string> defaultKnownLocations(const std::string& homeDirectory,
                                                          std::string_view programName);

    /// The first executable `programName` in a folder of PATH, then `fallback`; `fallback` when none is
    /// executable, so that is what a failure names.
    static std::string onSearchPathOr(const std::map<std::string, std::string>& environment,
                                      std::string_view programName, const std::string& fallback);

    /// Where the workbench finds git: the first executable "git" on PATH, then "/usr/bin/git".
    static std::string gitPath(const std::map<std::string, std::string>& environment);

    /// Where the workbench finds the GitHub command-line client: the first executable "gh" on PATH, then
    /// "/usr/bin/gh".
    static std::string gitHubCLIPath(const std::map<std::string, std::string>& environment);
};

}  // namespace tolvarine
