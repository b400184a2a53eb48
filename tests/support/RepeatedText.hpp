// Long inputs built from a repeated piece, for tests of length limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvarine::test {

/// `piece` written `count` times in a row.
inline std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace tolvarine::test
