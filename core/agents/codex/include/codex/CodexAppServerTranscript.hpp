// The bounded, redacted record of one agent session, folded from the session's events one at a time.
// Every runtime's session keeps one: the live Codex turn, and each persistent external agent session.
#pragma once

#include "agentsession/StreamedEntryRedaction.hpp"
#include "agentsession/TranscriptTally.hpp"
#include "codex/CodexAppServerEvent.hpp"
#include "codex/CodexAppServerTranscriptEntry.hpp"
#include "codex/CodexAppServerTranscriptStatus.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/CostObservation.hpp"
#include "governance/TokenUsage.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// A value with public fields that may be read and replaced directly. Agent text never stays whole:
/// each line passes the secret redactor and is cut, commands and tools leave fixed notes only, and the
/// number and total size of the lines are bounded. The limits act only inside `apply` and
/// `markCancelled`; a transcript made or decoded with more is trimmed by its next call of either.
///
/// Message and plan pieces are streamed into their entry (StreamedEntryRedaction): the entry shows the
/// redaction of all the pieces joined, redacted again with every piece, and holds back the end that
/// may still become a secret until more text or the next entry settles it. The raw end it keeps for
/// that is no field: it is never encoded, stored or compared.
struct CodexAppServerTranscript {
    /// Characters (user-perceived) kept of one event text: its beginning.
    static constexpr std::size_t maximumEventTextCharacters = 12'000;
    /// Characters a merged entry keeps: its end.
    static constexpr std::size_t maximumMergedEntryCharacters = 24'000;
    /// Entries kept; the oldest go first.
    static constexpr std::size_t maximumEntries = 120;
    /// Characters of all entry texts together; the oldest entries go first, but never the last one.
    static constexpr std::size_t maximumTotalCharacters = 64'000;

    /// The key of the stored row.
    Uuid id;
    Uuid taskID;
    /// From the last `threadStarted` event.
    std::optional<std::string> threadID;
    /// From the last `turnStarted` event.
    std::optional<std::string> turnID;
    /// The method of the request that waits for the user; present only while `needsInput`.
    std::optional<std::string> pendingRequestMethod;
    CodexAppServerTranscriptStatus status = CodexAppServerTranscriptStatus::idle;
    /// Oldest first.
    std::vector<CodexAppServerTranscriptEntry> entries;
    Date startedAt;
    /// When the session last reached `completed`, `failed` or `cancelled`.
    std::optional<Date> completedAt;
    /// The text of the last `needsInput` or `failed` event, as the event gave it (not redacted).
    std::optional<std::string> errorMessage;
    /// The last token usage any event reported; replaced, never summed.
    std::optional<TokenUsage> reportedTokenUsage;
    /// The last cost any event reported; replaced, never summed.
    std::optional<CostObservation> reportedCost;

    CodexAppServerTranscript() = default;
    /// Stores what it is given, the fields in declaration order; the usage and cost start absent.
    CodexAppServerTranscript(Uuid identifier, Uuid task, std::optional<std::string> thread,
                             std::optional<std::string> turn, std::optional<std::string> pendingMethod,
                             CodexAppServerTranscriptStatus sessionStatus,
                             std::vector<CodexAppServerTranscriptEntry> lines, Date started,
                             std::optional<Date> completed, std::optional<std::string> error);

    /// The transcript every owner starts a session with: a new id, the task's id, `idle`, no entries,
    /// nothing else but the start time.
    static CodexAppServerTranscript newSession(const Uuid& taskID, Date startedAt);
    static CodexAppServerTranscript newSession(const Uuid& taskID, const Clock& clock);

    /// Folds one event into the transcript: usage and cost, the fields of the event's kind, the entry of
    /// its kind, then the limits. Never fails. Counts the characters of every entry text again; an owner
    /// that folds a whole session keeps a tally beside the transcript and passes it instead.
    void apply(const CodexAppServerEvent& event);
    /// The same, with `tally` counting the entries as they change. A tally that has not seen this
    /// transcript's entries (a new one, or one used for another transcript) recounts them first.
    void apply(const CodexAppServerEvent& event, TranscriptTally& tally);

    /// Records that the user cancelled the session locally, whatever its status. Never fails.
    void markCancelled(Date at);
    void markCancelled(Date at, TranscriptTally& tally);

    /// The stored form: no entries, and an error message replaced by "failure-fingerprint:" and its
    /// fingerprint (a message already in that form stays as it is). Every other field as it is.
    CodexAppServerTranscript structuralPersistenceCopy() const;

    /// Field by field over the twelve fields; the entries in order.
    friend bool operator==(const CodexAppServerTranscript&, const CodexAppServerTranscript&) = default;

private:
    /// The entry rule: a `mergeable` text is streamed into a last entry of the same kind and the same
    /// `message` (the agent's id of the message it belongs to) or a new one (a piece of more than
    /// `maximumEventTextCharacters` keeps the beginning of its redaction); any other text ends the streamed
    /// entry and is redacted, cut to its first `maximumEventTextCharacters` and appended as an entry of its own.
    void append(CodexAppServerTranscriptEntryKind kind, std::string_view text, Date createdAt, bool mergeable,
                TranscriptTally& tally, const std::optional<std::string>& message = std::nullopt);
    void enforceLimits(TranscriptTally& tally);
    bool holdsCommandEntry() const;
    bool holdsToolActivityNote() const;

    StreamedEntryRedaction m_streamed;
};

/// Absent optionals are left out.
void to_json(Json& out, const CodexAppServerTranscript& transcript);
/// Requires "id", "taskID", "status", "entries" and "startedAt"; the seven optional fields may be
/// missing. Takes the values as written: nothing is redacted or trimmed.
void from_json(const Json& in, CodexAppServerTranscript& transcript);

}  // namespace tolvarine
