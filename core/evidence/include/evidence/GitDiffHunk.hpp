// One hunk of a unified diff as read from git's output: the file it belongs to, its new-side lines and
// its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvarine {

struct GitDiffHunk {
    /// The file's path as git names it (relative, "/"-separated, unquoted).
    std::string relativePath;
    /// The new side's first line and last line as the header gives them (0 for an empty new side).
    std::int64_t startLine = 1;
    std::int64_t endLine = 1;
    /// The "@@" header first, then the hunk's own lines.
    std::vector<std::string> lines;

    friend bool operator==(const GitDiffHunk&, const GitDiffHunk&) = default;
};

}  // namespace tolvarine
