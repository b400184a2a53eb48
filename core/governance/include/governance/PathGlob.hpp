// A project-rule path pattern, matched in time linear in the path (no backtracking).
//
// "**" stands for any run of characters other than line breaks, "/" included; "*" for any run of
// characters other than "/"; "?" for exactly one character other than "/"; every other character for
// itself, letter case significant. The whole path must match, except that one final line break
// ("\r\n" counting as one) may be left over. These are exactly the rules of the anchored regular
// expression the pattern stands for ("**" -> ".*", "*" -> "[^/]*", "?" -> "[^/]", the rest literal,
// between "^" and "$").
#pragma once

#include <array>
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
    template <typename Character>
    void compile(const Character* pattern, std::size_t length);
    template <typename Character>
    bool run(const Character* path, std::size_t length) const;
    template <typename Character>
    bool fixedPartsFit(const Character* path, std::size_t length) const;
    template <typename Character>
    bool runSingleWord(const Character* path, std::size_t length) const;
    const std::uint64_t* literalMask(char32_t c) const;
    std::uint32_t literalMaskOffset(char32_t c);
    const std::uint64_t* mask(std::size_t block) const { return m_masks.data() + block * m_words; }

    // Mask blocks of m_words words each, in this order.
    enum Block : std::size_t { noneBlock, oneBlock, segmentBlock, runBlock, starBlock, firstLiteralBlock };

    std::vector<Token> m_tokens;
    std::size_t m_words = 1;
    // Bit i of a block stands for token i: the fixed blocks above, then the state bits each literal
    // character advances, one block per distinct character.
    std::vector<std::uint64_t> m_masks;
    std::array<std::uint32_t, 128> m_asciiOffsets{};                 // word offset of each ASCII character's block
    std::vector<std::pair<char32_t, std::uint32_t>> m_otherOffsets;  // sorted by character
    // Leading and trailing literal tokens every match starts and ends with: a quick, exact refusal of
    // most paths.
    std::size_t m_prefixLength = 0;
    std::size_t m_suffixLength = 0;
};

}  // namespace tolvarine
