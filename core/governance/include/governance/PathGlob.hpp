// A project-rule path pattern, matched in time linear in the path (no backtracking).
//
// "**" stands for any run of characters other than line breaks, "/" included; "*" for any run of
// characters other than "/"; "?" for exactly one character other than "/"; every other character for
// itself, letter case significant. The whole path must match, except that one final line break
// ("\r\n" counting as one) may be left over. These are exactly the rules of the anchored regular
// expression the pattern stands for ("**" -> ".*", "*" -> "[^/]*", "?" -> "[^/]", the rest literal,
// between "^" and "$").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {

class PathGlob {
public:
    /// Compiles the pattern; every pattern compiles. Invalid UTF-8 stands for U+FFFD.
    explicit PathGlob(std::string_view pattern);

    /// True when the whole path matches. Time is O(path length x pattern length / 64).
    bool matches(std::string_view path) const;
    bool matches(std::u32string_view path) const;

    /// A run of k asterisks stands for k/2 "**" followed by one "*" when k is odd.
    enum class TokenKind : std::uint8_t { literal, anyOne, anyInSegment, anyRun };
    struct Token {
        TokenKind kind = TokenKind::literal;
        char32_t literal = 0;
        friend bool operator==(const Token&, const Token&) = default;
    };
    const std::vector<Token>& tokens() const { return m_tokens; }

private:
    using Mask = std::vector<std::uint64_t>;

    template <typename Character>
    bool run(const Character* path, std::size_t length) const;
    template <typename Character>
    bool runSingleWord(const Character* path, std::size_t length) const;
    const std::uint64_t* literalMask(char32_t c) const;

    std::vector<Token> m_tokens;
    std::size_t m_words = 1;
    Mask m_oneMask;
    Mask m_segmentMask;
    Mask m_runMask;
    Mask m_starMask;
    std::vector<std::uint64_t> m_asciiMasks;  // 128 masks of m_words words each
    std::vector<std::pair<char32_t, Mask>> m_otherMasks;  // sorted by character
    Mask m_zero;
};

}  // namespace tolvarine
