#include "agentsession/TranscriptTally.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

// Character counts of long entries are kept up to date without counting the whole text again. That
// relies on split points: positions where counting the two sides on their own gives the count of the
// whole. A split point lies between two ASCII characters (other than CR LF) or right after a line feed:
// there is always a character boundary there, ASCII characters are never extended or prepended to, no
// boundary rule (emoji sequences, regional-indicator pairs) looks back past an ASCII character, and
// bytes before an ASCII byte decode the same whatever follows (also in malformed UTF-8).
// Both rules depend only on the two bytes at the position, so text appended later leaves a split point
// a split point.
bool isSplitPoint(std::string_view text, std::size_t position) {
    if (position == 0 || position >= text.size()) return true;
    const char before = text[position - 1];
    const char at = text[position];
    if (before == '\n') return true;
    return isAsciiByte(before) && isAsciiByte(at) && !(before == '\r' && at == '\n');
}

// The last split point of `text` after its start and before `end` (at most its size), or 0 when it has
// none. The bytes on both sides of such a point come before `end`, so it stays a split point whatever
// replaces the text from `end` on.
std::size_t lastInnerSplitPoint(std::string_view text, std::size_t end) {
    for (std::size_t position = std::min(end, text.size()); position-- > 1;) {
        if (isSplitPoint(text, position)) return position;
    }
    return 0;
}

// The first split point after `position`, or the end of the text.
std::size_t nextSplitPoint(std::string_view text, std::size_t position) {
    do {
        ++position;
    } while (!isSplitPoint(text, position));
    return position;
}

struct LeadingCut {
    // Byte length of the characters cut off.
    std::size_t bytes = 0;
    // Characters of the text that remains.
    std::size_t remaining = 0;
};

// Where the first `drop` of the `total` characters of `text` end, and what the rest counts. Plain
// ASCII is walked byte by byte; a stretch between two split points that holds other characters is
// handed to the grapheme iterator whole, so every count stays exact and only the stretch where the
// cut falls is counted again.
LeadingCut dropLeadingCharacters(std::string_view text, std::size_t total, std::size_t drop) {
    std::size_t offset = 0;
    std::size_t dropped = 0;
    while (dropped < drop && offset < text.size()) {
        const bool last = offset + 1 == text.size();
        if (text[offset] == '\r' && !last && text[offset + 1] == '\n') {
            offset += 2;
            ++dropped;
            continue;
        }
        if (isAsciiByte(text[offset]) && (last || isAsciiByte(text[offset + 1]))) {
            ++offset;
            ++dropped;
            continue;
        }
        const std::size_t end = nextSplitPoint(text, offset);
        const auto stretch = text.substr(offset, end - offset);
        const std::size_t characters = graphemeCount(stretch);
        if (dropped + characters <= drop) {
            offset = end;
            dropped += characters;
            continue;
        }
        const std::size_t inside = graphemePrefix(stretch, drop - dropped).size();
        return {offset + inside, graphemeCount(stretch.substr(inside)) + (total - dropped - characters)};
    }
    return {offset, total - dropped};
}

}  // namespace

void TranscriptTally::pushBack(const std::string& text) {
    pushBack(text, graphemeCount(text));
}

void TranscriptTally::pushBack(const std::string& text, std::size_t characters) {
    m_texts.push_back(text);
    m_characters.push_back(characters);
    m_total += characters;
}

void TranscriptTally::appendToLast(std::string& last, std::string_view addition, std::size_t keep) {
    replaceEndOfLast(last, last.size(), addition, keep);
}

void TranscriptTally::replaceEndOfLast(std::string& last, std::size_t keptBytes, std::string_view addition,
                                       std::size_t keep) {
    // Only the part from the last split point before the change is counted again; the part before it
    // keeps its count.
    keptBytes = std::min(keptBytes, last.size());
    const std::size_t split = lastInnerSplitPoint(last, keptBytes);
    const std::size_t unchanged =
        split == 0 ? 0 : m_characters.back() - graphemeCount(std::string_view(last).substr(split));
    last.resize(keptBytes);
    last += addition;
    std::size_t characters = unchanged + graphemeCount(std::string_view(last).substr(split));
    if (characters > keep) {
        const auto cut = dropLeadingCharacters(last, characters, characters - keep);
        last.erase(0, cut.bytes);
        characters = cut.remaining;
    }
    m_total = m_total - m_characters.back() + characters;
    m_characters.back() = characters;
    m_texts.back() = last;
}

void TranscriptTally::replaceLast(const std::string& text) {
    const std::size_t characters = graphemeCount(text);
    m_total = m_total - m_characters.back() + characters;
    m_characters.back() = characters;
    m_texts.back() = text;
}

std::size_t TranscriptTally::excess(std::size_t maximumEntries, std::size_t maximumCharacters) const {
    std::size_t drop = m_texts.size() > maximumEntries ? m_texts.size() - maximumEntries : 0;
    std::size_t total = m_total;
    for (std::size_t index = 0; index < drop; ++index) total -= m_characters[index];
    while (total > maximumCharacters && m_texts.size() - drop >= 2) {
        total -= m_characters[drop];
        ++drop;
    }
    return drop;
}

void TranscriptTally::popFront(std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) {
        m_total -= m_characters.front();
        m_texts.pop_front();
        m_characters.pop_front();
    }
}

void TranscriptTally::clear() {
    m_texts.clear();
    m_characters.clear();
    m_total = 0;
}

}  // namespace tolvarine
