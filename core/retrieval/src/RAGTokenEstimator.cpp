#include "retrieval/RAGTokenEstimator.hpp"

#include "foundation/Text.hpp"
#include "retrieval/RAGTextSearch.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace tolvarine {

namespace {

// Letters, marks and numbers of any script: the alphanumeric set of the platform.
bool isAlphanumeric(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::int64_t utf8Length(char32_t scalar) {
    return scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
}

}  // namespace

std::int64_t RAGTokenEstimator::estimate(std::string_view text) {
    std::int64_t han = 0;
    std::int64_t bytes = 0;
    std::int64_t words = 0;
    bool inWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        bool wordCharacter = false;
        if (isAsciiByte(text[i])) {
            ++bytes;
            wordCharacter = RAGTextSearch::isAsciiWordCharacter(text[i]);
            ++i;
        } else {
            char32_t scalar = 0;
            i += decodeScalar(text, i, scalar);
            if (RAGTextSearch::isHanScalar(scalar)) {
                ++han;
                inWord = false;
                continue;
            }
            bytes += utf8Length(scalar);
            wordCharacter = scalar == U'_' || isAlphanumeric(scalar);
        }
        if (wordCharacter && !inWord) ++words;
        inWord = wordCharacter;
    }
    const std::int64_t rest = std::max(bytes / 4 + (bytes % 4 != 0 ? 1 : 0), words);
    const double estimate = std::ceil(static_cast<double>(han + rest) * 1.15);
    return std::max<std::int64_t>(static_cast<std::int64_t>(estimate), 1);
}

}  // namespace tolvarine
