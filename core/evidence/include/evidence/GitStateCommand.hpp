// The git commands of the evidence sources, written so that neither the user's nor the repository's
// git configuration can change what they print, start a pager or an outside program, or take a lock.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// One git state command shown as command evidence: its title, its words and what the item says when
/// the command printed nothing.
struct GitStateCommand {
    std::string title;
    std::vector<std::string> command;
    std::string emptySummary;

    /// "Git status": the short status with the branch line.
    static GitStateCommand status();
    /// "Git diff stat": the working tree's diff statistics.
    static GitStateCommand diffStat();
    /// "Git changed files": the names of the changed files.
    static GitStateCommand changedFiles();

    /// The working tree's diff with twelve lines of context, for the hunk parser: no external diff
    /// tool or text conversion, no colour, the "a/" and "b/" prefixes whatever the configuration says,
    /// paths relative to the project folder (which may lie below the repository's top).
    static std::vector<std::string> diffHunks();

    /// "git", the options that pin the output (no pager, no optional locks, no colour, unquoted UTF-8
    /// paths, no file-system monitor program), then the subcommand's words.
    static std::vector<std::string> git(std::initializer_list<std::string_view> subcommand);

    friend bool operator==(const GitStateCommand&, const GitStateCommand&) = default;
};

}  // namespace tolvarine
