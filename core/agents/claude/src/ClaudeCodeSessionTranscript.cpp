/*
 * Folds the events of a session into a bounded, redacted transcript that can be stored as JSON.
 * Each apply() updates the status and the totals, adds entries through append() and then enforces
 * the limits; markCancelled() and markInterrupted() do the same for ends that no event reports.
 * Streamed assistant text goes through m_streamed, which merges pieces, and other text becomes an
 * entry of its own. A TranscriptTally goes along with the entries and is synced before they
 * change; a caller that folds many events can keep one across the calls.
 */
#include "claude/ClaudeCodeSessionTranscript.hpp"

#include "agentsession/FailureFingerprint.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvarine {

namespace {

using EntryKind = ClaudeCodeSessionTranscriptEntryKind;
using EventKind = ClaudeCodeSessionEventKind;
using Status = ClaudeCodeSessionStatus;

constexpr std::string_view processStartedLine = "Claude Code streaming process started.";
constexpr std::string_view sessionConfirmedLine = "Claude Code session identity confirmed.";
constexpr std::string_view toolActivityLine =
    "Claude Code tool activity observed; raw input and output are not persisted.";
constexpr std::string_view retryingLine = "Claude Code is retrying an API request.";
constexpr std::string_view turnCompletedLine = "Claude Code turn completed.";
constexpr std::string_view turnFailedLine = "Claude Code turn failed.";
constexpr std::string_view cancelledLine = "Claude Code session cancelled locally.";
constexpr std::string_view interruptedLine = "The prior Claude Code process ended before this app launch.";

// Text is redacted before it is cut, so that the cut cannot split a secret and leave an
// unrecognized part behind.
std::string admitted(std::string_view text) {
    return graphemePrefix(SecretRedactor().redact(text).text, ClaudeCodeSessionTranscript::maximumEventTextCharacters);
}

std::string_view textElse(const std::string& text, std::string_view fixed) {
    return text.empty() ? fixed : std::string_view(text);
}

/// "Claude Code refused 2 tool requests: Bash, Write." with each tool named once, in the order refused.
std::string refusalLine(const std::vector<ClaudeCodePermissionDenial>& denials) {
    std::vector<std::string> tools;
    for (const auto& denial : denials) {
        // A linear search keeps the order of first refusal, which a sorted set would lose.
        if (std::find(tools.begin(), tools.end(), denial.toolName) == tools.end()) tools.push_back(denial.toolName);
    }
    // Counts requests, not tools: refusals of Bash, Write and Bash give "refused 3 tool requests:
    // Bash, Write."
    const auto count = denials.size();
    return "Claude Code refused " + std::to_string(count) + (count == 1 ? " tool request: " : " tool requests: ") +
           join(tools, ", ") + ".";
}

}  // namespace

// The project path is standardized here, while from_json() takes the stored one as it is. The
// confirmed session ID is no parameter: it is set by a sessionStarted event or read from a stored
// document.
ClaudeCodeSessionTranscript::ClaudeCodeSessionTranscript(
    Uuid identifier, Uuid task, std::string_view project, std::optional<std::string> session,
    ClaudeCodePermissionMode mode, ClaudeCodeSessionStatus sessionStatus,
    std::vector<ClaudeCodeSessionTranscriptEntry> lines, std::int64_t runs, std::optional<double> cost,
    std::optional<std::int64_t> duration, std::optional<TokenUsage> usage, Date started, Date updated,
    std::optional<Date> completed, std::optional<std::string> error)
    : id(identifier),
      taskID(task),
      projectPath(standardizedPath(project)),
      sessionID(std::move(session)),
      permissionMode(mode),
      status(sessionStatus),
      entries(std::move(lines)),
      runCount(runs),
      totalCostUSD(cost),
      durationMilliseconds(duration),
      reportedTokenUsage(std::move(usage)),
      startedAt(started),
      updatedAt(updated),
      completedAt(completed),
      errorMessage(std::move(error)) {}

// A session can be resumed when its ID is a valid UUID, no turn is running and the program itself
// has confirmed that same ID. An ID known from a processStarted event alone is not enough, since
// the process may have ended before the session came to exist.
bool ClaudeCodeSessionTranscript::canResume() const {
    return sessionID && Uuid::parse(*sessionID) && status != Status::running && confirmedSessionID == sessionID;
}

// Both sides are resolved at the time of the comparison, so two spellings that resolve to the same
// folder match.
bool ClaudeCodeSessionTranscript::matchesProject(const std::filesystem::path& folder) const {
    return resolvedPath(projectPath) == resolvedPath(folder.string());
}

// ---- folding ------------------------------------------------------------------------------------------

void ClaudeCodeSessionTranscript::apply(const ClaudeCodeSessionEvent& event) {
    // A fresh tally for each event is the simple way; for a long stream the overload with a kept
    // tally is meant.
    TranscriptTally tally;
    apply(event, tally);
}

void ClaudeCodeSessionTranscript::apply(const ClaudeCodeSessionEvent& event, TranscriptTally& tally) {
    // Must come before the first append(), as both the appending and the limits below rely on the
    // tally matching the entries.
    tally.sync(entries);

    const Date at = event.createdAt;
    updatedAt = at;
    // Taken from an event of any kind, so a failed turn can report its usage too. A new report
    // replaces the old one and is not added to it.
    if (event.tokenUsage) reportedTokenUsage = event.tokenUsage;
    // An ID that is not a UUID is ignored and the known one stays. Lower case matters because
    // canResume() compares the two IDs as plain text.
    if (event.sessionID && Uuid::parse(*event.sessionID)) {
        sessionID = lowercased(*event.sessionID);
        if (event.kind == EventKind::sessionStarted) confirmedSessionID = sessionID;
    }

    switch (event.kind) {
        case EventKind::processStarted:
            // A new turn clears the end and the error of the one before. The cost and duration
            // stay until a completed event brings new ones.
            status = Status::running;
            completedAt.reset();
            errorMessage.reset();
            // A count read from a stored document may already be at the limit.
            if (runCount < std::numeric_limits<std::int64_t>::max()) ++runCount;
            // The count was raised just above: from 0 it is now 1 and the started line is used,
            // from 1 it is 2 and the entry reads "Claude Code session resumed for turn 2."
            append(EntryKind::system,
                   runCount == 1 ? std::string(processStartedLine)
                                 : "Claude Code session resumed for turn " + std::to_string(runCount) + ".",
                   at, false, tally);
            break;
        case EventKind::sessionStarted:
            append(EntryKind::system, sessionConfirmedLine, at, false, tally);
            break;
        case EventKind::assistantDelta:
            // The one kind that merges: a reply arrives in many small pieces, which would
            // otherwise fill the entry limit one by one.
            append(EntryKind::assistant, event.text, at, true, tally);
            break;
        case EventKind::toolActivity:
            append(EntryKind::tool, textElse(event.text, toolActivityLine), at, false, tally);
            break;
        case EventKind::retrying:
            append(EntryKind::system, textElse(event.text, retryingLine), at, false, tally);
            break;
        case EventKind::completed:
            // A turn that went on without the tools it was refused is told apart from a plain success.
            if (!event.permissionDenials.empty()) {
                append(EntryKind::system, refusalLine(event.permissionDenials), at, false, tally);
            }
            status = Status::completed;
            completedAt = at;
            // A cost without a JSON form would make the transcript unsavable; none comes from the parser.
            if (event.totalCostUSD && std::isfinite(*event.totalCostUSD)) totalCostUSD = event.totalCostUSD;
            // A missing duration keeps the earlier value instead of clearing it.
            if (event.durationMilliseconds) durationMilliseconds = event.durationMilliseconds;
            append(EntryKind::system, turnCompletedLine, at, false, tally);
            break;
        case EventKind::failed:
            if (!event.permissionDenials.empty()) {
                append(EntryKind::system, refusalLine(event.permissionDenials), at, false, tally);
            }
            status = Status::failed;
            completedAt = at;
            // The error keeps the admitted text even when that is empty; the fixed sentence stands
            // in only for the entry.
            errorMessage = admitted(event.text);
            append(EntryKind::system, textElse(event.text, turnFailedLine), at, false, tally);
            break;
    }

    // Runs after each event, streamed pieces included, since merged text grows the total without
    // adding an entry.
    enforceLimits(tally);
}

void ClaudeCodeSessionTranscript::markCancelled(Date at) {
    TranscriptTally tally;
    markCancelled(at, tally);
}

void ClaudeCodeSessionTranscript::markCancelled(Date at, TranscriptTally& tally) {
    tally.sync(entries);
    status = Status::cancelled;
    updatedAt = at;
    completedAt = at;
    // A cancellation is the user's choice and no failure, so no error is left, not even one from
    // before.
    errorMessage.reset();
    append(EntryKind::system, cancelledLine, at, false, tally);
    enforceLimits(tally);
}

void ClaudeCodeSessionTranscript::markInterrupted(Date at) {
    TranscriptTally tally;
    markInterrupted(at, tally);
}

// For a turn whose process was gone before this launch: it counts as failed, and the reason goes
// both into the error and into an entry.
void ClaudeCodeSessionTranscript::markInterrupted(Date at, TranscriptTally& tally) {
    tally.sync(entries);
    status = Status::failed;
    updatedAt = at;
    completedAt = at;
    errorMessage = std::string(interruptedLine);
    append(EntryKind::system, interruptedLine, at, false, tally);
    enforceLimits(tally);
}

void ClaudeCodeSessionTranscript::append(ClaudeCodeSessionTranscriptEntryKind kind, std::string_view text,
                                         Date createdAt, bool merge, TranscriptTally& tally) {
    if (merge) {
        // The piece is passed on unredacted, together with both limits: a secret may be spread
        // over several pieces and cannot be judged from one of them.
        m_streamed.stream(entries, kind, text, createdAt, tally, maximumEventTextCharacters,
                          maximumMergedEntryCharacters);
        return;
    }
    // Has to run while the streamed entry is still the last one, before the new entry is pushed
    // behind it.
    m_streamed.finishLast(entries, tally, maximumMergedEntryCharacters);
    auto kept = admitted(text);
    // Empty text adds no entry, yet the streamed entry before it has been finished all the same.
    if (kept.empty()) return;
    entries.push_back(ClaudeCodeSessionTranscriptEntry{Uuid::random(), kind, std::move(kept), createdAt});
    // The tally gets the text as stored, after redaction and cut, because that is what counts
    // toward the total.
    tally.pushBack(entries.back().text);
}

void ClaudeCodeSessionTranscript::enforceLimits(TranscriptTally& tally) {
    tally.enforceLimits(entries, maximumEntries, maximumTotalCharacters);
}

// ---- stored form --------------------------------------------------------------------------------------

ClaudeCodeSessionTranscript ClaudeCodeSessionTranscript::structuralPersistenceCopy() const {
    auto copy = *this;
    copy.entries.clear();
    // The streaming state belongs to the entries just removed and would otherwise refer to text
    // that the copy no longer has.
    copy.m_streamed.clear();
    if (errorMessage) copy.errorMessage = storedFailureFingerprint(*errorMessage);
    return copy;
}

// ---- JSON ---------------------------------------------------------------------------------------------

void to_json(Json& out, const ClaudeCodeSessionTranscript& transcript) {
    out = Json::object();
    out["id"] = transcript.id;
    out["taskID"] = transcript.taskID;
    out["projectPath"] = transcript.projectPath;
    json::setOptional(out, "sessionID", transcript.sessionID);
    out["permissionMode"] = transcript.permissionMode;
    out["status"] = transcript.status;
    // Written even when empty, as reading requires the key.
    out["entries"] = json::encode(transcript.entries);
    out["runCount"] = transcript.runCount;
    json::setOptional(out, "totalCostUSD", transcript.totalCostUSD);
    json::setOptional(out, "durationMilliseconds", transcript.durationMilliseconds);
    json::setOptional(out, "reportedTokenUsage", transcript.reportedTokenUsage);
    out["startedAt"] = transcript.startedAt;
    out["updatedAt"] = transcript.updatedAt;
    json::setOptional(out, "completedAt", transcript.completedAt);
    json::setOptional(out, "errorMessage", transcript.errorMessage);
    // Without this key a transcript that is read back cannot be resumed until the program confirms
    // the session again.
    json::setOptional(out, "confirmedSessionID", transcript.confirmedSessionID);
}

void from_json(const Json& in, ClaudeCodeSessionTranscript& transcript) {
    transcript.id = json::required<Uuid>(in, "id");
    transcript.taskID = json::required<Uuid>(in, "taskID");
    transcript.projectPath = json::required<std::string>(in, "projectPath");
    transcript.sessionID = json::optional<std::string>(in, "sessionID");
    transcript.permissionMode = json::required<ClaudeCodePermissionMode>(in, "permissionMode");
    // A transcript stored in the middle of a turn comes back as running, and canResume() is false
    // until its status changes, for example through markInterrupted().
    transcript.status = json::required<ClaudeCodeSessionStatus>(in, "status");
    transcript.entries = json::required<std::vector<ClaudeCodeSessionTranscriptEntry>>(in, "entries");
    transcript.runCount = json::required<std::int64_t>(in, "runCount");
    transcript.totalCostUSD = json::optional<double>(in, "totalCostUSD");
    transcript.durationMilliseconds = json::optional<std::int64_t>(in, "durationMilliseconds");
    transcript.reportedTokenUsage = json::optional<TokenUsage>(in, "reportedTokenUsage");
    transcript.startedAt = json::required<Date>(in, "startedAt");
    transcript.updatedAt = json::required<Date>(in, "updatedAt");
    transcript.completedAt = json::optional<Date>(in, "completedAt");
    transcript.errorMessage = json::optional<std::string>(in, "errorMessage");
    transcript.confirmedSessionID = json::optional<std::string>(in, "confirmedSessionID");
}

}  // namespace tolvarine
