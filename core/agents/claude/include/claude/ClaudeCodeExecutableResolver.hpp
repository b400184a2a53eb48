// Finds the Claude Code command-line program: the TOLVARINE_CLAUDE_PATH override, then each PATH folder,
// then the usual Linux install locations.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// Never starts the program and never fails; the adapter fixes its program path once from it, so a
/// missing program shows only when that path is run or probed.
struct ClaudeCodeExecutableResolver {
    /// The environment variables consulted (TOLVARINE_CLAUDE_PATH and PATH only).
    std::map<std::string, std::string> environment;
    /// Absolute paths tried after the environment, in order.
    std::vector<std::string> knownLocations;

    ClaudeCodeExecutableResolver() = default;
    /// Without `knownLocations`, the default locations for the current user's home folder; a given
    /// list, even an empty one, is kept unchanged.
    explicit ClaudeCodeExecutableResolver(std::map<std::string, std::string> environment,
                                          std::optional<std::vector<std::string>> knownLocations = std::nullopt);

    /// TOLVARINE_CLAUDE_PATH trimmed (when not blank), then "claude" in each non-empty PATH piece, then
    /// the known locations; a path textually equal to an earlier one is dropped.
    std::vector<std::string> candidatePaths() const;

    /// The first candidate that names a regular file the current user may execute, absolute and with
    /// "." and ".." removed (unless a symbolic link before a ".." makes that another file); nothing when
    /// none passes.
    std::optional<std::string> resolve() const;

    /// "/usr/local/bin/claude", "/usr/bin/claude", the home folder's ".local/bin/claude", and
    /// "bin/claude" under npm's global prefix (the ".npmrc" `prefix`, else the home folder's ".npm-global").
    static std::vector<std::string> defaultKnownLocations(const std::string& homeDirectory);

    friend bool operator==(const ClaudeCodeExecutableResolver&, const ClaudeCodeExecutableResolver&) = default;
};

}  // namespace tolvarine
