// Splits a program's output into lines at every newline character, as the readers of git's output do.
#pragma once

#include "foundation/Text.hpp"

#include <string_view>
#include <vector>

namespace tolvarine::review_detail {

/// The non-empty, untrimmed pieces between newline characters (the foundation's `nonEmptyLinePieces`).
inline std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    return nonEmptyLinePieces(text);
}

}  // namespace tolvarine::review_detail
