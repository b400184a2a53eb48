#include "agentsession/StreamedEntryRedaction.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where to try to settle the front of `raw` (at least twice `contextBytes` long): the last start of a
// word that leaves `contextBytes` behind it, looked for over `contextBytes`, else the character
// boundary there.
std::size_t cutPosition(std::string_view raw) {
    const std::size_t limit = raw.size() - StreamedEntryRedaction::contextBytes;
    for (std::size_t at = limit; at > 0 && at + StreamedEntryRedaction::contextBytes > limit; --at) {
        if (isAsciiSpace(raw[at - 1]) && !isAsciiSpace(raw[at])) return at;
    }
    std::size_t at = limit;
    while (at > 0 && isContinuationByte(raw[at])) --at;
    return at;
}

}  // namespace

std::string_view StreamedEntryRedaction::admittedPiece(std::string_view piece, std::size_t maximumCharacters,
                                                       std::string& storage) {
    // Counted only when the bytes could hold that many characters. Redacted before it is cut, so that
    // the cut keeps no beginning of a secret whose end it drops.
    if (piece.size() <= maximumCharacters || graphemeCount(piece) <= maximumCharacters) return piece;
    storage = graphemePrefix(SecretRedactor().redact(piece).text, maximumCharacters);
    return storage;
}

bool StreamedEntryRedaction::follows(const Uuid& entry, std::string_view text) const {
    // The entry ends with what is shown, or, once its limit cut into that, is the end of it.
    return m_entry == entry && text.size() == m_textBytes &&
           (text.ends_with(m_shown) || std::string_view(m_shown).ends_with(text));
}

void StreamedEntryRedaction::start(const Uuid& entry, std::string_view text) {
    clear();
    m_entry = entry;
    m_textBytes = text.size();
}

void StreamedEntryRedaction::append(std::string& text, std::string_view piece, TranscriptTally& tally,
                                    std::size_t keep) {
    if (m_concealed) return;
    if (m_afterHiddenSecret) {
        // What runs on from the secret the runner hid is part of it, up to a space, a tab or a quote: a
        // value may hold any other character, and a private-key block goes on over line breaks.
        const auto end = piece.find_first_of(" \t\"'");
        if (end == std::string_view::npos) return;
        piece.remove_prefix(end);
    }
    m_afterHiddenSecret = piece.ends_with(SecretRedactor::marker);
    const SecretRedactor redactor;
    // Text without a pattern's literal gains one only across the join.
    const auto joinFrom =
        m_raw.size() > SecretRedactor::longestLiteral ? m_raw.size() - SecretRedactor::longestLiteral : 0;
    m_raw.append(piece);
    m_mayRedact = m_mayRedact || redactor.mayRedact(std::string_view(m_raw).substr(joinFrom));

    std::string redactedStorage;
    std::string_view redacted = m_raw;
    if (m_mayRedact) {
        redactedStorage = redactor.redact(m_raw).text;
        redacted = redactedStorage;
    }
    show(text, redacted.substr(0, redactor.unfinishedSecretStart(redacted)), tally, keep);
    if (m_raw.size() >= m_nextSettle || m_raw.size() > maximumRawBytes) settle(text, redacted, tally, keep);
}

void StreamedEntryRedaction::settle(std::string& text, std::string_view redacted, TranscriptTally& tally,
                                    std::size_t keep) {
    const SecretRedactor redactor;
    const std::string_view raw(m_raw);
    const auto cut = cutPosition(raw);
    if (cut > 0 && !m_mayRedact) {
        // Nothing can match: the text before the cut is final unless some of it is held back.
        if (cut <= m_shown.size()) {
            m_raw.erase(0, cut);
            m_shown.erase(0, cut);
            m_nextSettle = std::max(m_raw.size() + contextBytes, 2 * contextBytes);
            return;
        }
    } else if (cut > 0) {
        const auto head = redactor.redact(raw.substr(0, cut)).text;
        // Final only when no match spans the cut (the parts apart redact as the whole does) and
        // nothing held back lies before it.
        if (head.size() <= m_shown.size() && redacted.starts_with(head) &&
            redacted.substr(head.size()) == redactor.redact(raw.substr(cut)).text) {
            m_raw.erase(0, cut);
            m_shown.erase(0, head.size());
            m_mayRedact = redactor.mayRedact(m_raw);
            m_nextSettle = std::max(m_raw.size() + contextBytes, 2 * contextBytes);
            return;
        }
    }
    m_nextSettle = m_raw.size() + contextBytes;
    if (m_raw.size() <= maximumRawBytes) return;
    // Too long to hold, and no cut is final: the rest of the entry is hidden.
    auto shown = m_shown;
    if (!shown.ends_with(SecretRedactor::marker)) shown += SecretRedactor::marker;
    show(text, shown, tally, keep);
    m_raw.clear();
    m_raw.shrink_to_fit();
    m_concealed = true;
}

void StreamedEntryRedaction::finish(std::string& text, TranscriptTally& tally, std::size_t keep) {
    if (!m_concealed && !m_raw.empty()) show(text, SecretRedactor().redact(m_raw).text, tally, keep);
    clear();
}

void StreamedEntryRedaction::clear() {
    m_entry.reset();
    m_message.reset();
    m_messageEnded = false;
    m_raw.clear();
    m_shown.clear();
    m_textBytes = 0;
    m_nextSettle = 2 * contextBytes;
    m_mayRedact = false;
    m_concealed = false;
    m_afterHiddenSecret = false;
}

void StreamedEntryRedaction::show(std::string& text, std::string_view shown, TranscriptTally& tally, std::size_t keep) {
    // Only what changed is replaced: mostly the shown text only grows.
    const auto common = static_cast<std::size_t>(
        std::mismatch(m_shown.begin(), m_shown.end(), shown.begin(), shown.end()).first - m_shown.begin());
    if (common == m_shown.size() && common == shown.size()) return;
    const auto added = shown.substr(common);
    // When the entry's limit has cut into the shown text, the entry holds only its end.
    const auto removed = std::min(m_shown.size() - common, text.size());
    tally.replaceEndOfLast(text, text.size() - removed, added, keep);
    m_shown.resize(common);
    m_shown += added;
    m_textBytes = text.size();
}

}  // namespace tolvarine
