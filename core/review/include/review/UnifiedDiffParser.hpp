// Turns the unified diff of one file into typed lines numbered on the old and the new side.
#pragma once

#include "review/DiffPatchLine.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvarine {

struct UnifiedDiffParse {
    std::vector<DiffPatchLine> lines;
    /// True when the text had more lines than the cap.
    bool truncated = false;

    friend bool operator==(const UnifiedDiffParse&, const UnifiedDiffParse&) = default;
};

/// Holds no state; pure and never fails.
struct UnifiedDiffParser {
    /// The lines of `text` (split at line feeds; a final line feed ends the last line and adds none,
    /// and empty text is one empty line), the first `maxLines` of them (at least 1). Inside a hunk whose
    /// header gives its line counts, lines are read by those counts: a removed line that reads "--- x" or
    /// an added one that reads "+++ x" is a changed line, not a header, and the numbers after it stay
    /// right. Lines outside a hunk are metadata; a hunk header that cannot be read (also one whose start
    /// plus count does not fit in 64 bits) leaves the lines after it without numbers.
    UnifiedDiffParse parse(std::string_view text, std::int64_t maxLines) const;
};

}  // namespace tolvarine
