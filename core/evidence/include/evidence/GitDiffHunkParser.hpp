// Reads the hunks of `git diff` output (two-way and combined), each attributed to its own file.
#pragma once

#include "evidence/GitDiffHunk.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// The four numbers of a two-way hunk header "@@ -a[,b] +c[,d] @@". A count that is not written is 1;
/// a number too large for 64 bits is absent.
struct GitDiffHunkHeader {
    std::optional<std::int64_t> oldStart;
    std::optional<std::int64_t> oldCount;
    std::optional<std::int64_t> newStart;
    std::optional<std::int64_t> newCount;

    friend bool operator==(const GitDiffHunkHeader&, const GitDiffHunkHeader&) = default;
};

struct GitDiffHunkParser {
    GitDiffHunkParser() = delete;

    /// The first match in the line of "@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@", wherever it stands;
    /// nothing when there is none (a combined "@@@" header has none) and nothing for a malformed one, whose
    /// start plus count is past the largest 64-bit number. Never fails.
    static std::optional<GitDiffHunkHeader> twoWayHeader(std::string_view line);

    /// The hunks in output order. A file's path comes from its "+++ b/" line, or from its "--- a/"
    /// line when the new side is /dev/null (a deletion); a "diff " line closes the open hunk and
    /// forgets the path, so a hunk never belongs to the file before it, and one without a path is
    /// dropped. A two-way hunk ends when the line counts of its header are used up, so a changed line
    /// that reads like a header ("--- a/x", "+++ b/y") stays in the hunk; a combined ("@@@") hunk runs
    /// to the next header. A header whose start plus count is past the largest 64-bit number opens no hunk.
    /// Quoted paths are unquoted. Never fails.
    static std::vector<GitDiffHunk> parse(std::string_view output);

    /// A path as git writes it after "--- " or "+++ ": the text itself, or a C-quoted text unquoted,
    /// without the tab git appends to names holding a space. Nothing for a malformed quoted text.
    static std::optional<std::string> unquotedPath(std::string_view written);
};

}  // namespace tolvarine
