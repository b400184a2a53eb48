/*
 * Folds app-server events, one at a time, into a transcript of status, identifiers and readable
 * entries. Assistant and plan deltas go to m_streamed, which works on the same entries vector,
 * while the other kinds add separate lines that are redacted and cut first. A TranscriptTally
 * accompanies the entries through each fold: it is synced before anything is added, told of each
 * pushed line, and used last to apply the limits. structuralPersistenceCopy gives a form without
 * entries and with the error reduced to a fingerprint, whereas the JSON functions write whatever
 * the given transcript holds.
 */
#include "codex/CodexAppServerTranscript.hpp"

#include "agentsession/FailureFingerprint.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace {

using EntryKind = CodexAppServerTranscriptEntryKind;
using EventKind = CodexAppServerEventKind;
using Status = CodexAppServerTranscriptStatus;

// The fixed lines of the transcript. They name Codex; another runtime's events carry its own text where it has
// one (a persistent Claude Code agent's process and session lines).
constexpr std::string_view processStartedLine = "Codex app-server started.";
constexpr std::string_view threadStartedLine = "Codex thread started or resumed.";
constexpr std::string_view turnStartedLine = "Codex turn started.";
constexpr std::string_view commandActivityLine = "Command activity was observed; raw output is not persisted.";
// Must keep containing toolActivityMarker, because holdsToolActivityNote recognises the note by
// that text. If the two drift apart, each toolStarted event adds another line.
constexpr std::string_view toolActivityLine = "Tool activity started; arguments and payloads are not persisted.";
constexpr std::string_view toolCompletedLine = "Authoritative tool completion observed.";
constexpr std::string_view contextCompactedLine =
    "Context was compacted; a fresh manifest is required before the next turn.";
constexpr std::string_view turnCompletedLine = "Codex turn completed.";
constexpr std::string_view cancelledLine = "Codex app-server session cancelled locally.";

// What a held `command` entry contains when tool activity was noted.
constexpr std::string_view toolActivityMarker = "Tool activity";

}  // namespace

// ---- construction -------------------------------------------------------------------------------------

CodexAppServerTranscript::CodexAppServerTranscript(Uuid identifier, Uuid task, std::optional<std::string> thread,
                                                   std::optional<std::string> turn,
                                                   std::optional<std::string> pendingMethod,
                                                   CodexAppServerTranscriptStatus sessionStatus,
                                                   std::vector<CodexAppServerTranscriptEntry> lines, Date started,
                                                   std::optional<Date> completed, std::optional<std::string> error)
    : id(identifier),
      taskID(task),
      threadID(std::move(thread)),
      turnID(std::move(turn)),
      pendingRequestMethod(std::move(pendingMethod)),
      status(sessionStatus),
      entries(std::move(lines)),
      startedAt(started),
      completedAt(completed),
      errorMessage(std::move(error)) {}

// The session starts idle under a fresh random id, with no thread or turn. Those identifiers
// arrive later through threadStarted and turnStarted events, and processStarted is what moves the
// status to running.
CodexAppServerTranscript CodexAppServerTranscript::newSession(const Uuid& taskID, Date startedAt) {
    return CodexAppServerTranscript(Uuid::random(), taskID, std::nullopt, std::nullopt, std::nullopt, Status::idle, {},
                                    startedAt, std::nullopt, std::nullopt);
}

CodexAppServerTranscript CodexAppServerTranscript::newSession(const Uuid& taskID, const Clock& clock) {
    return newSession(taskID, clock.now());
}

// ---- folding ------------------------------------------------------------------------------------------

void CodexAppServerTranscript::apply(const CodexAppServerEvent& event) {
    TranscriptTally tally;
    apply(event, tally);
}

void CodexAppServerTranscript::apply(const CodexAppServerEvent& event, TranscriptTally& tally) {
    // Has to come before any change to entries, since the steps below adjust the tally together
    // with the vector.
    tally.sync(entries);

    // Reports replace the previous value and are not summed: a count of 100 followed by one of 250
    // leaves 250. An event without a report keeps the last one, and this applies to events of
    // every kind because it happens ahead of the switch.
    if (event.tokenUsage) reportedTokenUsage = event.tokenUsage;
    if (event.cost) reportedCost = event.cost;

    const Date at = event.createdAt;
    // Whatever else happens in a turn (a command, a tool, a thread or turn noted once) ends the message an
    // agent was streaming, also where it adds no entry: the agent's next message is an entry of its own.
    if (event.kind != EventKind::assistantDelta && event.kind != EventKind::planDelta) {
        m_streamed.endMessage(entries, tally, maximumMergedEntryCharacters);
    }
    switch (event.kind) {
        case EventKind::processStarted:
            status = Status::running;
            pendingRequestMethod.reset();
            append(EntryKind::system, event.text.empty() ? processStartedLine : event.text, at, false, tally);
            break;
        case EventKind::threadStarted: {
            // Compared before the assignment below, so that a repeated identifier adds no second
            // line: "a", "a", "b" gives two lines. An event without an identifier clears threadID,
            // and counts as a change only if one was set.
            const bool changed = event.identifier != threadID;
            threadID = event.identifier;
            if (changed) {
                append(EntryKind::system, event.text.empty() ? threadStartedLine : std::string_view(event.text), at,
                       false, tally);
            }
            break;
        }
        case EventKind::turnStarted: {
            const bool changed = event.identifier != turnID;
            turnID = event.identifier;
            if (changed) append(EntryKind::system, turnStartedLine, at, false, tally);
            break;
        }
        case EventKind::assistantDelta:
            // The identifier goes along as the message key for the streamed text. Mergeable text
            // takes the m_streamed path in append and is not pushed as a line of its own there.
            append(EntryKind::assistant, event.text, at, true, tally, event.identifier);
            break;
        case EventKind::planDelta:
            append(EntryKind::plan, event.text, at, true, tally, event.identifier);
            break;
        case EventKind::commandOutput:
            // Any held command entry suppresses this line, including the tool note. Command output
            // after a tool start therefore adds nothing, while a tool start after command output
            // still adds its own note.
            if (!holdsCommandEntry()) append(EntryKind::command, commandActivityLine, at, false, tally);
            break;
        case EventKind::toolStarted:
            if (!holdsToolActivityNote()) append(EntryKind::command, toolActivityLine, at, false, tally);
            break;
        case EventKind::toolCompleted:
            append(EntryKind::system, toolCompletedLine, at, false, tally);
            break;
        case EventKind::contextCompacted:
            append(EntryKind::system, contextCompactedLine, at, false, tally);
            break;
        case EventKind::needsInput:
            // The session is waiting, not over, so completedAt stays untouched. The identifier is
            // kept as the pending request's method until a process start, completion, failure or
            // cancellation clears it.
            status = Status::needsInput;
            pendingRequestMethod = event.identifier;
            errorMessage = event.text;
            append(EntryKind::system, event.text, at, false, tally);
            break;
        case EventKind::completed:
            status = Status::completed;
            pendingRequestMethod.reset();
            completedAt = at;
            append(EntryKind::system, event.text.empty() ? turnCompletedLine : event.text, at, false, tally);
            break;
        case EventKind::failed:
            status = Status::failed;
            pendingRequestMethod.reset();
            completedAt = at;
            errorMessage = event.text;
            append(EntryKind::system, event.text, at, false, tally);
            break;
        case EventKind::retrying:
            // A retry only leaves a line; status, pending request and completion time stay as they
            // are.
            append(EntryKind::system, event.text, at, false, tally);
            break;
    }

    // Runs after the switch rather than inside append, so it also covers entries that streaming
    // has just lengthened.
    enforceLimits(tally);
}

void CodexAppServerTranscript::markCancelled(Date at) {
    TranscriptTally tally;
    markCancelled(at, tally);
}

// Ends the session locally, without an event. The thread and turn identifiers and any earlier
// errorMessage are kept. Streamed text still open is finished by append before the cancellation
// line goes in.
void CodexAppServerTranscript::markCancelled(Date at, TranscriptTally& tally) {
    tally.sync(entries);
    status = Status::cancelled;
    pendingRequestMethod.reset();
    completedAt = at;
    append(EntryKind::system, cancelledLine, at, false, tally);
    enforceLimits(tally);
}

// Adds text in one of two ways: mergeable text is handed to m_streamed with both length limits,
// other text becomes a new entry. Empty text adds nothing in either case, so an event with no text
// can still change the status without leaving a blank line.
void CodexAppServerTranscript::append(CodexAppServerTranscriptEntryKind kind, std::string_view text, Date createdAt,
                                      bool mergeable, TranscriptTally& tally,
                                      const std::optional<std::string>& message) {
    if (text.empty()) return;
    if (mergeable) {
        m_streamed.stream(entries, kind, text, createdAt, tally, maximumEventTextCharacters,
                          maximumMergedEntryCharacters, message);
        return;
    }
    // The last entry must be finished while it is still the last one, before the push below puts
    // another behind it.
    m_streamed.finishLast(entries, tally, maximumMergedEntryCharacters);
    // Redaction comes before the cut. The other way round, a secret crossing the limit could be
    // shortened to a piece the redactor no longer recognises.
    auto kept = graphemePrefix(SecretRedactor().redact(text).text, maximumEventTextCharacters);
    if (kept.empty()) return;
    entries.push_back(CodexAppServerTranscriptEntry{Uuid::random(), kind, std::move(kept), createdAt});
    // Keeps the tally in step with the push; it is given the stored text, after redaction and
    // cutting, not the incoming one.
    tally.pushBack(entries.back().text);
}

void CodexAppServerTranscript::enforceLimits(TranscriptTally& tally) {
    tally.enforceLimits(entries, maximumEntries, maximumTotalCharacters);
}

// Looks through the entries held now and keeps no separate flag, so once no command entry is held,
// the next command output adds the line again.
bool CodexAppServerTranscript::holdsCommandEntry() const {
    return std::any_of(entries.begin(), entries.end(),
                       [](const auto& entry) { return entry.kind == EntryKind::command; });
}

bool CodexAppServerTranscript::holdsToolActivityNote() const {
    return std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.kind == EntryKind::command && entry.text.find(toolActivityMarker) != std::string::npos;
    });
}

// ---- stored form --------------------------------------------------------------------------------------

CodexAppServerTranscript CodexAppServerTranscript::structuralPersistenceCopy() const {
    std::optional<std::string> storedMessage;
    if (errorMessage) storedMessage = storedFailureFingerprint(*errorMessage);
    CodexAppServerTranscript copy(id, taskID, threadID, turnID, pendingRequestMethod, status, {}, startedAt,
                                  completedAt, std::move(storedMessage));
    // The constructor takes no usage or cost, so both are copied by hand. A field added outside
    // the constructor needs the same, or the copy loses it.
    copy.reportedTokenUsage = reportedTokenUsage;
    copy.reportedCost = reportedCost;
    return copy;
}

// ---- JSON ---------------------------------------------------------------------------------------------

void to_json(Json& out, const CodexAppServerTranscript& transcript) {
    out = Json::object();
    out["id"] = transcript.id;
    out["taskID"] = transcript.taskID;
    json::setOptional(out, "threadID", transcript.threadID);
    json::setOptional(out, "turnID", transcript.turnID);
    json::setOptional(out, "pendingRequestMethod", transcript.pendingRequestMethod);
    out["status"] = transcript.status;
    // Written even when empty, because from_json requires the key; a structural copy therefore
    // reads back with no entries.
    out["entries"] = json::encode(transcript.entries);
    out["startedAt"] = transcript.startedAt;
    json::setOptional(out, "completedAt", transcript.completedAt);
    json::setOptional(out, "errorMessage", transcript.errorMessage);
    json::setOptional(out, "reportedTokenUsage", transcript.reportedTokenUsage);
    json::setOptional(out, "reportedCost", transcript.reportedCost);
}

// Mirrors to_json key by key, with required and optional fields matching. The state in m_streamed
// is not part of the JSON and is left as it was.
void from_json(const Json& in, CodexAppServerTranscript& transcript) {
    transcript.id = json::required<Uuid>(in, "id");
    transcript.taskID = json::required<Uuid>(in, "taskID");
    transcript.threadID = json::optional<std::string>(in, "threadID");
    transcript.turnID = json::optional<std::string>(in, "turnID");
    transcript.pendingRequestMethod = json::optional<std::string>(in, "pendingRequestMethod");
    transcript.status = json::required<CodexAppServerTranscriptStatus>(in, "status");
    transcript.entries = json::required<std::vector<CodexAppServerTranscriptEntry>>(in, "entries");
    transcript.startedAt = json::required<Date>(in, "startedAt");
    transcript.completedAt = json::optional<Date>(in, "completedAt");
    transcript.errorMessage = json::optional<std::string>(in, "errorMessage");
    transcript.reportedTokenUsage = json::optional<TokenUsage>(in, "reportedTokenUsage");
    transcript.reportedCost = json::optional<CostObservation>(in, "reportedCost");
}

}  // namespace tolvarine
