// The one tokenizer of retrieval: the index, the query planner, the rankers and the excerpt selectors
// all see the same words, so a term of a prompt and a term of a file meet on the same text.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct RAGTextSearch {
    RAGTextSearch() = delete;

    /// Dropped after lower-casing; they match nearly every text and so tell nothing apart.
    static constexpr std::array<std::string_view, 9> stopWords{"and", "for",  "from", "into", "please",
                                                               "the", "this", "that", "with"};

    /// The distinct terms of a text in order of first appearance. The text is lower-cased (root
    /// locale); a term is a run of at least two ASCII letters, digits or underscores, or of Han-script
    /// characters; a run made only of Han scalars (`isHanScalar`) gives itself when it has 2 to 12
    /// characters, then its two-character pieces, then its three-character pieces. Anything else
    /// separates terms, so an accented letter splits a word. Never fails.
    ///
    /// `maximumCount` stops the work once that many terms are found; the result is then exactly the
    /// first `maximumCount` terms of the whole list.
    static std::vector<std::string> terms(std::string_view from,
                                          std::size_t maximumCount = std::numeric_limits<std::size_t>::max());

    /// Calls `visit` with every term of a text as `terms` finds them, repeats included: the distinct ones
    /// are those of `terms` without a maximum. Each view lasts for the call only.
    static void forEachTerm(std::string_view from, const std::function<void(std::string_view)>& visit);
    /// `forEachTerm` of a text that is lower-cased (`lowercased`) already: each view is a piece of it.
    static void forEachTermOfLowerCased(std::string_view lowerCased,
                                        const std::function<void(std::string_view)>& visit);

    /// A character of the pattern's ASCII words: a letter, a digit or "_".
    static constexpr bool isAsciiWordCharacter(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    /// A CJK ideograph of the four ranges U+3400-U+4DBF, U+4E00-U+9FFF, U+F900-U+FAFF and
    /// U+20000-U+2FA1F. Narrower than the Han script: U+3005 and U+3007, for instance, are Han
    /// script but not Han scalars.
    static constexpr bool isHanScalar(char32_t scalar) {
        return (scalar >= 0x3400 && scalar <= 0x4DBF) || (scalar >= 0x4E00 && scalar <= 0x9FFF) ||
               (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x2FA1F);
    }
};

}  // namespace tolvarine
