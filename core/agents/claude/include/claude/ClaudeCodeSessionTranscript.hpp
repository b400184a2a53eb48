// The bounded, redacted record of a task's live Claude Code session, folded from the runner's events
// one at a time. The store keeps it without entries and with its error only as a fingerprint.
#pragma once

#include "agentsession/StreamedEntryRedaction.hpp"
#include "agentsession/TranscriptTally.hpp"
#include "claude/ClaudeCodePermissionMode.hpp"
#include "claude/ClaudeCodeSessionEvent.hpp"
#include "claude/ClaudeCodeSessionStatus.hpp"
#include "claude/ClaudeCodeSessionTranscriptEntry.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/TokenUsage.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// A value with public fields that may be read and replaced directly. Every text that enters passes the
/// secret redactor and is cut; the number and total size of the entries are bounded. The limits act only
/// inside `apply` and the marks; a transcript made or decoded with more is trimmed by its next call.
/// Character counts are user-perceived characters.
///
/// Assistant pieces are streamed into their entry (StreamedEntryRedaction): the entry shows the
/// redaction of all the pieces joined, redacted again with every piece, and holds back the end that
/// may still become a secret until more text or the next entry settles it. The raw end it keeps for
/// that is no field: it is never encoded, stored or compared.
struct ClaudeCodeSessionTranscript {
    /// Characters kept of a text that enters: its beginning.
    static constexpr std::size_t maximumEventTextCharacters = 12'000;
    /// Characters a merged assistant entry keeps: its end.
    static constexpr std::size_t maximumMergedEntryCharacters = 24'000;
    /// Entries kept; the oldest go first.
    static constexpr std::size_t maximumEntries = 120;
    /// Characters of all entry texts together; the oldest entries go first, but never the last one.
    static constexpr std::size_t maximumTotalCharacters = 64'000;

    /// The key of the stored row.
    Uuid id;
    Uuid taskID;
    /// The project folder, standardised by the constructor (symbolic links are not resolved).
    std::string projectPath;
    /// The program's session id, a lower-case UUID when an event set it; resumed with "--resume".
    std::optional<std::string> sessionID;
    ClaudeCodePermissionMode permissionMode = ClaudeCodePermissionMode::manual;
    ClaudeCodeSessionStatus status = ClaudeCodeSessionStatus::idle;
    /// Oldest first.
    std::vector<ClaudeCodeSessionTranscriptEntry> entries;
    /// Turns started (`processStarted` events applied).
    std::int64_t runCount = 0;
    /// From the latest `completed` event that carried one.
    std::optional<double> totalCostUSD;
    std::optional<std::int64_t> durationMilliseconds;
    /// From the latest event that carried one; replaced, never summed.
    std::optional<TokenUsage> reportedTokenUsage;
    /// When the transcript was made; never changed.
    Date startedAt;
    /// The latest applied event or mark.
    Date updatedAt;
    /// When the latest turn ended; cleared when a turn starts.
    std::optional<Date> completedAt;
    /// The redacted failure text of the latest failed turn, or the interruption text; cleared when a turn
    /// starts and when cancelled.
    std::optional<std::string> errorMessage;
    /// The session id the program itself confirmed with its init line (a `sessionStarted` event). The id
    /// a `processStarted` event carries is only the runner's choice: a turn that ended before the program
    /// opened its session leaves a session id that cannot be resumed, because there is nothing to resume.
    std::optional<std::string> confirmedSessionID;

    ClaudeCodeSessionTranscript() = default;
    /// Stores what it is given, in declaration order, except that `projectPath` is standardised; no
    /// session id is confirmed yet.
    ClaudeCodeSessionTranscript(Uuid identifier, Uuid task, std::string_view project,
                                std::optional<std::string> session, ClaudeCodePermissionMode mode,
                                ClaudeCodeSessionStatus sessionStatus,
                                std::vector<ClaudeCodeSessionTranscriptEntry> lines, std::int64_t runs,
                                std::optional<double> cost, std::optional<std::int64_t> duration,
                                std::optional<TokenUsage> usage, Date started, Date updated,
                                std::optional<Date> completed, std::optional<std::string> error);

    /// True when `sessionID` is a UUID that the program confirmed (`confirmedSessionID`) and no turn is
    /// running. Only then may a turn pass it to "--resume".
    bool canResume() const;

    /// True when the project folder and `folder`, both standardised with symbolic links resolved, are the
    /// same text.
    bool matchesProject(const std::filesystem::path& folder) const;

    /// Folds one event in: the time, token usage and session id, then the fields and entry of its kind,
    /// then the limits. A terminal event that reports refused tool requests first adds a system entry
    /// naming how many were refused and which tools. Never fails. Counts the characters of every entry again; an owner
    /// that folds a whole session keeps a tally beside the transcript and passes it instead.
    void apply(const ClaudeCodeSessionEvent& event);
    /// The same, with `tally` counting the entries as they change. A tally that has not seen this
    /// transcript's entries recounts them first.
    void apply(const ClaudeCodeSessionEvent& event, TranscriptTally& tally);

    /// The user cancelled the turn: `cancelled`, the error cleared, a note. Never fails.
    void markCancelled(Date at);
    void markCancelled(Date at, TranscriptTally& tally);
    /// A restored turn can no longer be running: `failed` with the interruption text, whatever the
    /// status was. Never fails.
    void markInterrupted(Date at);
    void markInterrupted(Date at, TranscriptTally& tally);

    /// No entries, and an error message replaced by "failure-fingerprint:" and its fingerprint; a message
    /// already in that form stays, so the copy of a stored transcript is that transcript. Every other
    /// field as it is.
    ClaudeCodeSessionTranscript structuralPersistenceCopy() const;

    friend bool operator==(const ClaudeCodeSessionTranscript&, const ClaudeCodeSessionTranscript&) = default;

private:
    /// A text that merges is streamed into a last entry of the same kind or a new one (a piece of more
    /// than `maximumEventTextCharacters` keeps the beginning of its redaction), and the entry keeps its
    /// end; any other text ends the streamed entry and is admitted (redacted, its beginning kept) and,
    /// when anything is left, appended.
    void append(ClaudeCodeSessionTranscriptEntryKind kind, std::string_view text, Date createdAt, bool merge,
                TranscriptTally& tally);
    void enforceLimits(TranscriptTally& tally);

    StreamedEntryRedaction m_streamed;
};

/// Absent optionals are left out.
void to_json(Json& out, const ClaudeCodeSessionTranscript& transcript);
/// Requires "id", "taskID", "projectPath", "permissionMode", "status", "entries", "runCount", "startedAt"
/// and "updatedAt"; the other keys may be missing (a transcript stored without "confirmedSessionID"
/// cannot be resumed). Takes the values as written: nothing is redacted, cut or standardised.
void from_json(const Json& in, ClaudeCodeSessionTranscript& transcript);

}  // namespace tolvarine
