// The redaction of the transcript entry an agent is streaming its text into. A secret comes a few
// characters at a time, so no piece shows it alone: the entry shows the redaction of everything
// streamed into it, joined and redacted again with every piece, and holds back what may be the
// beginning of a secret that the next pieces would complete.
#pragma once

#include "agentsession/TranscriptTally.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Follows one entry at a time: the last one, while pieces of its kind keep coming. Besides what the
/// entry shows it keeps the end of the raw text streamed into it, which is never shown, stored or
/// handed out: the entry's text holds only redacted text at every moment.
///
/// The raw end is bounded. Once it reaches twice `contextBytes`, the front of it is settled into the shown text
/// wherever that leaves at least `contextBytes` behind (where a word begins, if one does), splits no
/// match and shows no held-back text: the redaction of the two parts apart must be that of the whole.
/// A match that no such cut avoids (a private-key block whose end has not come, which the redactor
/// hides to the end of the text) keeps the raw end growing; past `maximumRawBytes` the rest of the
/// entry is hidden behind one "[REDACTED]", as the redactor hides a block whose end never comes.
class StreamedEntryRedaction {
public:
    /// Raw bytes kept behind a cut: far more than the fixed part of any pattern (a key word, a prefix,
    /// a begin marker) spans, so a secret that starts before a cut is matched before the cut is made.
    static constexpr std::size_t contextBytes = 128;
    /// Raw bytes held while nothing can be settled.
    static constexpr std::size_t maximumRawBytes = 16'384;

    /// Streams `piece` into the last entry when it has `kind` and the piece belongs to the message that entry
    /// shows, else into a new entry of `kind` made at `createdAt`, after the entry streamed so far is finished.
    /// A piece belongs to another message where `message` (the agent's id of the message it is part of) differs
    /// from the id the entry's pieces came with, or after `endMessage`. A piece of more than
    /// `maximumPieceCharacters` characters keeps only the beginning of its own redaction. The entry keeps at
    /// most `keep` characters, its end. An empty piece changes nothing.
    template <class Entry, class Kind>
    void stream(std::vector<Entry>& entries, Kind kind, std::string_view piece, Date createdAt, TranscriptTally& tally,
                std::size_t maximumPieceCharacters, std::size_t keep,
                const std::optional<std::string>& message = std::nullopt) {
        if (piece.empty()) return;
        std::string cut;
        piece = admittedPiece(piece, maximumPieceCharacters, cut);
        const bool anotherMessage = m_messageEnded || (message && m_message && *message != *m_message);
        if (entries.empty() || entries.back().kind != kind || anotherMessage) {
            finishLast(entries, tally, keep);
            entries.push_back(Entry{Uuid::random(), kind, std::string(), createdAt});
            tally.pushBack(entries.back().text, 0);
            start(entries.back().id, entries.back().text);
        } else if (!follows(entries.back().id, entries.back().text)) {
            // An entry made or replaced outside the stream: what it shows stays as it is.
            start(entries.back().id, entries.back().text);
        }
        if (message) m_message = message;
        append(entries.back().text, piece, tally, keep);
    }

    /// The agent's message that the last entry streamed is over (something else happened in the turn, even
    /// where that adds no entry): the entry is finished, and the next piece starts an entry of its own, also
    /// one of the same kind. Two messages of one turn read as two entries, never as one run-on text.
    template <class Entry>
    void endMessage(std::vector<Entry>& entries, TranscriptTally& tally, std::size_t keep) {
        finishLast(entries, tally, keep);
        m_messageEnded = true;
    }

    /// The streamed entry is complete (another entry follows it): it shows the redaction of all of its
    /// text, also what was held back, and the raw text is dropped.
    template <class Entry>
    void finishLast(std::vector<Entry>& entries, TranscriptTally& tally, std::size_t keep) {
        if (!entries.empty() && follows(entries.back().id, entries.back().text))
            finish(entries.back().text, tally, keep);
        clear();
    }

    /// Whether this follows the entry `entry` whose text is `text`, unchanged since the last piece.
    bool follows(const Uuid& entry, std::string_view text) const;
    /// Follows the entry `entry` from now on; what its text shows stays as it is.
    void start(const Uuid& entry, std::string_view text);
    /// Adds a piece to the followed entry, whose text is `text`.
    void append(std::string& text, std::string_view piece, TranscriptTally& tally, std::size_t keep);
    /// Shows the redaction of all the raw text held, then follows nothing.
    void finish(std::string& text, TranscriptTally& tally, std::size_t keep);
    /// Follows nothing and drops the raw text.
    void clear();
    /// How many raw bytes are held; never the bytes themselves.
    std::size_t heldBytes() const { return m_raw.size(); }

    /// Not part of a transcript's value: a transcript is what it shows.
    friend bool operator==(const StreamedEntryRedaction&, const StreamedEntryRedaction&) { return true; }

private:
    static std::string_view admittedPiece(std::string_view piece, std::size_t maximumCharacters, std::string& storage);
    void show(std::string& text, std::string_view shown, TranscriptTally& tally, std::size_t keep);
    void settle(std::string& text, std::string_view redacted, TranscriptTally& tally, std::size_t keep);

    std::optional<Uuid> m_entry;
    /// The agent's id of the message the followed entry shows, where its pieces came with one.
    std::optional<std::string> m_message;
    /// The message the last entry showed is over: the next piece starts a new entry.
    bool m_messageEnded = false;
    /// The raw text after the settled part; the entry's text ends with what is shown of it.
    std::string m_raw;
    std::string m_shown;
    std::size_t m_textBytes = 0;
    std::size_t m_nextSettle = 2 * contextBytes;
    /// Whether a pattern may match in the raw text; while none can, its redaction is the text itself.
    bool m_mayRedact = false;
    /// The rest of the entry is hidden.
    bool m_concealed = false;
    /// The last piece ended in a "[REDACTED]" of its own: a runner redacts every piece before it comes,
    /// and the secret it hid may go on in the next ones, up to a space, a tab or a quote.
    bool m_afterHiddenSecret = false;
};

}  // namespace tolvarine
