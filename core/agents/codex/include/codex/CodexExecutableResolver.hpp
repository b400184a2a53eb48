// Finds the Codex command-line program: the TOLVARINE_CODEX_PATH override, then each PATH folder, then
// the usual Linux install locations.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// Never starts the program and never fails; consumers fix their program path once from it with
/// `fixedPath`, so a missing program shows only when that path is run or probed.
struct CodexExecutableResolver {
    /// The environment variables consulted (TOLVARINE_CODEX_PATH and PATH only).
    std::map<std::string, std::string> environment;
    /// Absolute paths tried after the environment, in order.
    std::vector<std::string> knownLocations;

    CodexExecutableResolver() = default;
    /// Without `knownLocations`, the default locations for the current user's home folder; a given
    /// list, even an empty one, is kept unchanged.
    explicit CodexExecutableResolver(std::map<std::string, std::string> environment,
                                     std::optional<std::vector<std::string>> knownLocations = std::nullopt);

    /// TOLVARINE_CODEX_PATH trimmed (when not blank), then "codex" in each non-empty PATH piece, then the
    /// known locations; a path textually equal to an earlier one is dropped.
    std::vector<std::string> candidatePaths() const;

    /// The first candidate that names a regular file the current user may execute, absolute and with
    /// "." and ".." removed when that names the same file (kept as it was, made absolute, when a
    /// symbolic link before a ".." makes the lexical form another file); nothing when none passes.
    std::optional<std::string> resolve() const;

    /// The program path a consumer fixes: `explicitPath` unchanged when given (not tested), else
    /// `resolve()`, else the first candidate even though it is not executable (so a wrong override is what
    /// gets reported and run), else "codex".
    std::string fixedPath(const std::optional<std::string>& explicitPath = std::nullopt) const;

    /// Four paths: "/usr/local/bin/codex", "/usr/bin/codex", the home folder's ".local/bin/codex", and
    /// "bin/codex" under npm's global prefix: the last `prefix=` line of the home folder's ".npmrc" when
    /// it gives an absolute path (a leading "~/" counts as the home folder), else the home folder's
    /// ".npm-global".
    static std::vector<std::string> defaultKnownLocations(const std::string& homeDirectory);

    friend bool operator==(const CodexExecutableResolver&, const CodexExecutableResolver&) = default;
};

}  // namespace tolvarine
