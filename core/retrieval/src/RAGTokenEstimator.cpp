#include "retrieval/RAGTokenEstimator.hpp"

#include "foundation/Text.hpp"
#include "retrieval/RAGTextSearch.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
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
    // Whether an ASCII byte is a word character, as 0 or 1.
    static constexpr auto wordByte = [] {
        std::array<std::uint8_t, 128> table{};
        for (int c = 0; c < 128; ++c) table[c] = RAGTextSearch::isAsciiWordCharacter(static_cast<char>(c)) ? 1 : 0;
        return table;
    }();
    std::int64_t han = 0;
    std::int64_t bytes = 0;
    std::int64_t words = 0;
    bool inWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isAsciiByte(text[i])) {
            // A whole run of ASCII at once, without a branch per byte: a word starts wherever a word
            // character follows one that is not.
            const std::size_t start = i;
            std::uint8_t previous = inWord ? 1 : 0;
            std::int64_t starts = 0;
            for (; i < text.size() && isAsciiByte(text[i]); ++i) {
                const std::uint8_t current = wordByte[static_cast<unsigned char>(text[i])];
                starts += current & (previous ^ 1);
                previous = current;
            }
            bytes += static_cast<std::int64_t>(i - start);
            words += starts;
            inWord = previous != 0;
            continue;
        }
        char32_t scalar = 0;
        i += decodeScalar(text, i, scalar);
        if (RAGTextSearch::isHanScalar(scalar)) {
            ++han;
            inWord = false;
            continue;
        }
        bytes += utf8Length(scalar);
        const bool wordCharacter = scalar == U'_' || isAlphanumeric(scalar);
        if (wordCharacter && !inWord) ++words;
        inWord = wordCharacter;
    }
    const std::int64_t rest = std::max(bytes / 4 + (bytes % 4 != 0 ? 1 : 0), words);
    const double estimate = std::ceil(static_cast<double>(han + rest) * 1.15);
    return std::max<std::int64_t>(static_cast<std::int64_t>(estimate), 1);
}

}  // namespace tolvarine
