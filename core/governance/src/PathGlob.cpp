#include "governance/PathGlob.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// The characters a regular expression's "." refuses and its "$" may stand before at the very end.
constexpr bool isLineTerminator(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

constexpr bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

void setBit(std::vector<std::uint64_t>& mask, std::size_t offset, std::size_t bit) {
    mask[offset + bit / 64] |= std::uint64_t{1} << (bit % 64);
}

}  // namespace

PathGlob::PathGlob(std::string_view pattern) {
    const auto scalars = toScalars(pattern);
    for (std::size_t i = 0; i < scalars.size();) {
        const char32_t c = scalars[i];
        if (c == U'*') {
            std::size_t run = 0;
            while (i < scalars.size() && scalars[i] == U'*') {
                ++run;
                ++i;
            }
            // Consecutive "**" collapse into one: ".*.*" accepts what ".*" accepts.
            if (run >= 2) m_tokens.push_back({TokenKind::anyRun, 0});
            if (run % 2 == 1) m_tokens.push_back({TokenKind::anyInSegment, 0});
            continue;
        }
        if (c == U'?') {
            m_tokens.push_back({TokenKind::anyOne, 0});
        } else {
            m_tokens.push_back({TokenKind::literal, c});
        }
        ++i;
    }

    // Bit i of a state set means "the first i tokens have matched"; bit m means the whole pattern has.
    const std::size_t states = m_tokens.size() + 1;
    m_words = (states + 63) / 64;
    m_oneMask.assign(m_words, 0);
    m_segmentMask.assign(m_words, 0);
    m_runMask.assign(m_words, 0);
    m_zero.assign(m_words, 0);
    m_asciiMasks.assign(128 * m_words, 0);
    for (std::size_t i = 0; i < m_tokens.size(); ++i) {
        const auto& token = m_tokens[i];
        switch (token.kind) {
            case TokenKind::anyOne:
                setBit(m_oneMask, 0, i);
                break;
            case TokenKind::anyInSegment:
                setBit(m_segmentMask, 0, i);
                break;
            case TokenKind::anyRun:
                setBit(m_runMask, 0, i);
                break;
            case TokenKind::literal:
                if (token.literal < 128) {
                    setBit(m_asciiMasks, token.literal * m_words, i);
                } else {
                    auto it = std::lower_bound(m_otherMasks.begin(), m_otherMasks.end(), token.literal,
                                               [](const auto& entry, char32_t key) { return entry.first < key; });
                    if (it == m_otherMasks.end() || it->first != token.literal) {
                        it = m_otherMasks.insert(it, {token.literal, Mask(m_words, 0)});
                    }
                    setBit(it->second, 0, i);
                }
                break;
        }
    }
    m_starMask.resize(m_words);
    for (std::size_t w = 0; w < m_words; ++w) m_starMask[w] = m_segmentMask[w] | m_runMask[w];
}

const std::uint64_t* PathGlob::literalMask(char32_t c) const {
    if (c < 128) return m_asciiMasks.data() + c * m_words;
    auto it = std::lower_bound(m_otherMasks.begin(), m_otherMasks.end(), c,
                               [](const auto& entry, char32_t key) { return entry.first < key; });
    if (it == m_otherMasks.end() || it->first != c) return m_zero.data();
    return it->second.data();
}

template <typename Character>
bool PathGlob::runSingleWord(const Character* path, std::size_t length) const {
    const std::uint64_t one = m_oneMask[0];
    const std::uint64_t segment = m_segmentMask[0];
    const std::uint64_t anyRun = m_runMask[0];
    const std::uint64_t star = m_starMask[0];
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
    std::uint64_t beforeLast = 0;
    std::uint64_t beforeLastTwo = 0;
    for (std::size_t i = 0; i < length && states != 0; ++i) {
        if (i + 2 == length) beforeLastTwo = states;
        if (i + 1 == length) beforeLast = states;
        const char32_t c = static_cast<char32_t>(path[i]);
        const bool slash = c == U'/';
        const std::uint64_t advance = *literalMask(c) | (slash ? 0 : one);
        const std::uint64_t stay = (slash ? 0 : segment) | (isLineTerminator(c) ? 0 : anyRun);
        states = close(((states & advance) << 1) | (states & stay));
    }
    if (states & accept) return true;
    if (length >= 1 && isLineTerminator(static_cast<char32_t>(path[length - 1]))) {
        const bool crlf = length >= 2 && path[length - 2] == Character('\r') && path[length - 1] == Character('\n');
        if (crlf) return (beforeLastTwo & accept) != 0;
        return (beforeLast & accept) != 0;
    }
    return false;
}

template <typename Character>
bool PathGlob::run(const Character* path, std::size_t length) const {
    if (m_words == 1) return runSingleWord(path, length);
    const std::size_t words = m_words;
    const std::size_t acceptWord = m_tokens.size() / 64;
    const std::uint64_t acceptBit = std::uint64_t{1} << (m_tokens.size() % 64);
    Mask states(words, 0), next(words, 0), beforeLast(words, 0), beforeLastTwo(words, 0);
    const auto close = [&](Mask& set) {
        for (;;) {
            bool changed = false;
            std::uint64_t carry = 0;
            for (std::size_t w = 0; w < words; ++w) {
                const std::uint64_t moving = set[w] & m_starMask[w];
                const std::uint64_t added = (moving << 1) | carry;
                carry = moving >> 63;
                if ((set[w] | added) != set[w]) changed = true;
                set[w] |= added;
            }
            if (!changed) return;
        }
    };
    const auto empty = [&](const Mask& set) {
        return std::all_of(set.begin(), set.end(), [](std::uint64_t word) { return word == 0; });
    };
    states[0] = 1;
    close(states);
    for (std::size_t i = 0; i < length && !empty(states); ++i) {
        if (i + 2 == length) beforeLastTwo = states;
        if (i + 1 == length) beforeLast = states;
        const char32_t c = static_cast<char32_t>(path[i]);
        const bool slash = c == U'/';
        const bool terminator = isLineTerminator(c);
        const std::uint64_t* literal = literalMask(c);
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t advance = literal[w] | (slash ? 0 : m_oneMask[w]);
            const std::uint64_t stay = (slash ? 0 : m_segmentMask[w]) | (terminator ? 0 : m_runMask[w]);
            const std::uint64_t moving = states[w] & advance;
            next[w] = (moving << 1) | carry | (states[w] & stay);
            carry = moving >> 63;
        }
        close(next);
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

bool PathGlob::matches(std::u32string_view path) const { return run(path.data(), path.size()); }

}  // namespace tolvarine
