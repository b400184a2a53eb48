/*
 * Compiles a path pattern into tokens and bit masks, then matches paths by simulating all possible
 * token positions at once, without backtracking. The constructor does the compiling; matches()
 * afterwards only reads the tables, first checking the literal ends of the pattern and then
 * running a one-word or a multi-word form of the same simulation. Here "?" takes one character but
 * no slash, "*" takes any run without a slash, and "**" takes any run without a line terminator,
 * slashes included. Both simulations must accept the same paths, so a change to one belongs in the
 * other.
 */
#include "governance/PathGlob.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// The characters a regular expression's "." refuses and its "$" may stand before at the very end.
constexpr bool isLineTerminator(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Sets one bit in the mask that starts at offset; bit 70, for example, is bit 6 of the mask's
// second word.
void setBit(std::vector<std::uint64_t>& masks, std::size_t offset, std::size_t bit) {
    masks[offset + bit / 64] |= std::uint64_t{1} << (bit % 64);
}

}  // namespace

PathGlob::PathGlob(std::string_view pattern) {
    // ASCII text is read byte by byte without a decoding step; other text becomes scalars first,
    // so that one token or step stands for one character, not one byte.
    if (isAscii(pattern)) {
        compile(reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size());
    } else {
        const auto scalars = toScalars(pattern);
        compile(scalars.data(), scalars.size());
    }
}

// Returns where the mask for c starts, adding a zeroed mask at first use. Offsets are kept instead
// of pointers because growing m_masks may move its storage. Zero can mean "not yet added", since
// the fixed blocks fill the front of the vector and no literal's mask starts there.
std::uint32_t PathGlob::literalMaskOffset(char32_t c) {
    const auto append = [this] {
        const auto offset = static_cast<std::uint32_t>(m_masks.size());
        m_masks.resize(m_masks.size() + m_words, 0);
        return offset;
    };
    if (c < 128) {
        if (m_asciiOffsets[c] == 0) m_asciiOffsets[c] = append();
        return m_asciiOffsets[c];
    }
    // Kept sorted by character so that literalMask can use the same binary search.
    auto it = std::lower_bound(m_otherOffsets.begin(), m_otherOffsets.end(), c,
                               [](const auto& entry, char32_t key) { return entry.first < key; });
    if (it == m_otherOffsets.end() || it->first != c) it = m_otherOffsets.insert(it, {c, append()});
    return it->second;
}

template <typename Character>
void PathGlob::compile(const Character* pattern, std::size_t length) {
    m_tokens.reserve(length);
    for (std::size_t i = 0; i < length;) {
        const auto c = static_cast<char32_t>(pattern[i]);
        if (c == U'*') {
            std::size_t run = 0;
            while (i < length && pattern[i] == Character('*')) {
                ++run;
                ++i;
            }
            // Consecutive "**" collapse into one: ".*.*" accepts what ".*" accepts.
            if (run >= 2) m_tokens.push_back({TokenKind::anyRun, 0});
            // An odd run leaves one single star over: "***" gives anyRun then anyInSegment, while
            // "****" gives just anyRun.
            if (run % 2 == 1) m_tokens.push_back({TokenKind::anyInSegment, 0});
            continue;
        }
        m_tokens.push_back(c == U'?' ? Token{TokenKind::anyOne, 0} : Token{TokenKind::literal, c});
        ++i;
    }
    while (m_prefixLength < m_tokens.size() && m_tokens[m_prefixLength].kind == TokenKind::literal) ++m_prefixLength;
    // A pattern made of literals alone is all prefix and keeps a zero suffix. Otherwise some token
    // is not a literal, which is what stops the backward loop before it runs off the front.
    if (m_prefixLength < m_tokens.size()) {
        while (m_tokens[m_tokens.size() - 1 - m_suffixLength].kind == TokenKind::literal) ++m_suffixLength;
    }

    // Bit i of a state set means "the first i tokens have matched"; bit m means the whole pattern has.
    const std::size_t states = m_tokens.size() + 1;
    // Rounds up to whole words: 63 tokens need 64 states and fit in one word, 64 tokens need 65
    // states and take two.
    m_words = (states + 63) / 64;
    m_masks.reserve((firstLiteralBlock + std::min<std::size_t>(m_tokens.size(), 32)) * m_words);
    // The fixed blocks must exist before the first literal mask is appended behind them.
    m_masks.assign(firstLiteralBlock * m_words, 0);
    for (std::size_t i = 0; i < m_tokens.size(); ++i) {
        const auto& token = m_tokens[i];
        switch (token.kind) {
            case TokenKind::anyOne:
                setBit(m_masks, oneBlock * m_words, i);
                break;
            case TokenKind::anyInSegment:
                setBit(m_masks, segmentBlock * m_words, i);
                // Both kinds of star also go into starBlock, which marks the tokens that may be
                // passed without taking a character.
                setBit(m_masks, starBlock * m_words, i);
                break;
            case TokenKind::anyRun:
                setBit(m_masks, runBlock * m_words, i);
                setBit(m_masks, starBlock * m_words, i);
                break;
            case TokenKind::literal:
                setBit(m_masks, literalMaskOffset(token.literal), i);
                break;
        }
    }
}

const std::uint64_t* PathGlob::literalMask(char32_t c) const {
    if (c < 128) return m_masks.data() + m_asciiOffsets[c];  // offset 0 is the all-zero block
    auto it = std::lower_bound(m_otherOffsets.begin(), m_otherOffsets.end(), c,
                               [](const auto& entry, char32_t key) { return entry.first < key; });
    // A character the pattern does not contain gets the zero mask, so it advances no literal
    // token.
    if (it == m_otherOffsets.end() || it->first != c) return mask(noneBlock);
    return m_masks.data() + it->second;
}

// Cheap rejection before the simulation. True means only that a match is still possible: prefix
// and suffix may overlap here, as with "ab*ba" and the path "aba", which passes this check and is
// then refused by the simulation.
template <typename Character>
bool PathGlob::fixedPartsFit(const Character* path, std::size_t length) const {
    if (length < m_prefixLength) return false;
    for (std::size_t i = 0; i < m_prefixLength; ++i) {
        if (static_cast<char32_t>(path[i]) != m_tokens[i].literal) return false;
    }
    // A final line break may be left over by a match; then the end proves nothing.
    if (m_suffixLength == 0 || (length > 0 && isLineTerminator(static_cast<char32_t>(path[length - 1])))) return true;
    if (length < m_suffixLength) return false;
    const auto* tail = path + (length - m_suffixLength);
    const auto* suffix = m_tokens.data() + (m_tokens.size() - m_suffixLength);
    for (std::size_t i = 0; i < m_suffixLength; ++i) {
        if (static_cast<char32_t>(tail[i]) != suffix[i].literal) return false;
    }
    return true;
}

// Handles patterns of up to 63 tokens. For "a*b" and the path "ab", the states start as 0001; "a"
// moves to 0010, which close widens to 0110 because the star may be empty; "b" then gives 1110,
// and bit 3 is the accepting state.
template <typename Character>
bool PathGlob::runSingleWord(const Character* path, std::size_t length) const {
    const std::uint64_t one = *mask(oneBlock);
    const std::uint64_t segment = *mask(segmentBlock);
    const std::uint64_t anyRun = *mask(runBlock);
    const std::uint64_t star = *mask(starBlock);
    const std::uint64_t accept = std::uint64_t{1} << m_tokens.size();
    // A star may match nothing; at most two stars stand side by side ("**" then "*").
    const auto close = [star](std::uint64_t states) {
        for (;;) {
            const std::uint64_t next = states | ((states & star) << 1);
            if (next == states) return states;
            states = next;
        }
    };
    std::uint64_t states = close(1);
    // State sets saved before the last one and last two characters, so that a final line break can
    // be dropped without a second run. They stay zero if the states die out earlier.
    std::uint64_t beforeLast = 0;
    std::uint64_t beforeLastTwo = 0;
    for (std::size_t i = 0; i < length && states != 0; ++i) {
        if (i + 2 == length) beforeLastTwo = states;
        if (i + 1 == length) beforeLast = states;
        const auto c = static_cast<char32_t>(path[i]);
        const bool slash = c == U'/';
        // Advancing takes the character and moves to the next token; staying takes it and remains
        // on a star. A slash can still advance a literal slash token.
        const std::uint64_t advance = *literalMask(c) | (slash ? 0 : one);
        const std::uint64_t stay = (slash ? 0 : segment) | (isLineTerminator(c) ? 0 : anyRun);
        states = close(((states & advance) << 1) | (states & stay));
    }
    if (states & accept) return true;
    if (length >= 1 && isLineTerminator(static_cast<char32_t>(path[length - 1]))) {
        // A closing CR LF counts as one line break, so both characters are dropped together.
        const bool crlf = length >= 2 && path[length - 2] == Character('\r') && path[length - 1] == Character('\n');
        return ((crlf ? beforeLastTwo : beforeLast) & accept) != 0;
    }
    return false;
}

template <typename Character>
bool PathGlob::run(const Character* path, std::size_t length) const {
    if (!fixedPartsFit(path, length)) return false;
    if (m_words == 1) return runSingleWord(path, length);
    const std::size_t words = m_words;
    const std::size_t acceptWord = m_tokens.size() / 64;
    const std::uint64_t acceptBit = std::uint64_t{1} << (m_tokens.size() % 64);
    const std::uint64_t* one = mask(oneBlock);
    const std::uint64_t* segment = mask(segmentBlock);
    const std::uint64_t* anyRun = mask(runBlock);
    const std::uint64_t* star = mask(starBlock);
    std::vector<std::uint64_t> states(words, 0), next(words, 0), beforeLast(words, 0), beforeLastTwo(words, 0);
    // The same closure across several words. The carry takes bit 63 of one word to bit 0 of the
    // next, and passes repeat until no word changes, which covers neighbouring stars.
    const auto close = [&](std::vector<std::uint64_t>& set) {
        for (;;) {
            bool changed = false;
            std::uint64_t carry = 0;
            for (std::size_t w = 0; w < words; ++w) {
                const std::uint64_t moving = set[w] & star[w];
                const std::uint64_t added = (moving << 1) | carry;
                carry = moving >> 63;
                if ((set[w] | added) != set[w]) changed = true;
                set[w] |= added;
            }
            if (!changed) return;
        }
    };
    const auto empty = [](const std::vector<std::uint64_t>& set) {
        return std::all_of(set.begin(), set.end(), [](std::uint64_t word) { return word == 0; });
    };
    states[0] = 1;
    close(states);
    for (std::size_t i = 0; i < length && !empty(states); ++i) {
        if (i + 2 == length) beforeLastTwo = states;
        if (i + 1 == length) beforeLast = states;
        const auto c = static_cast<char32_t>(path[i]);
        const bool slash = c == U'/';
        const bool terminator = isLineTerminator(c);
        const std::uint64_t* literal = literalMask(c);
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t advance = literal[w] | (slash ? 0 : one[w]);
            const std::uint64_t stay = (slash ? 0 : segment[w]) | (terminator ? 0 : anyRun[w]);
            const std::uint64_t moving = states[w] & advance;
            next[w] = (moving << 1) | carry | (states[w] & stay);
            carry = moving >> 63;
        }
        close(next);
        // The old set becomes scratch space; the next step overwrites each of its words, so it
        // needs no clearing.
        std::swap(states, next);
    }
    if (states[acceptWord] & acceptBit) return true;
    if (length >= 1 && isLineTerminator(static_cast<char32_t>(path[length - 1]))) {
        const bool crlf = length >= 2 && path[length - 2] == Character('\r') && path[length - 1] == Character('\n');
        return ((crlf ? beforeLastTwo : beforeLast)[acceptWord] & acceptBit) != 0;
    }
    return false;
}

bool PathGlob::matches(std::string_view path) const {
    if (isAscii(path)) return run(reinterpret_cast<const unsigned char*>(path.data()), path.size());
    const auto scalars = toScalars(path);
    return run(scalars.data(), scalars.size());
}

// For a path already decoded to scalars, which a caller can test against many patterns without
// decoding it again.
bool PathGlob::matches(std::u32string_view path) const {
    return run(path.data(), path.size());
}

}  // namespace tolvarine
