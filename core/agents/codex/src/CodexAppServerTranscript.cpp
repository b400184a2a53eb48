#include "codex/CodexAppServerTranscript.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace {

using EntryKind = CodexAppServerTranscriptEntryKind;
using EventKind = CodexAppServerEventKind;
using Status = CodexAppServerTranscriptStatus;

// The fixed lines of the transcript. They name Codex, yet appear in every runtime's transcript.
constexpr std::string_view processStartedLine = "Codex app-server started.";
constexpr std::string_view threadStartedLine = "Codex thread started or resumed.";
constexpr std::string_view turnStartedLine = "Codex turn started.";
constexpr std::string_view commandActivityLine = "Command activity was observed; raw output is not persisted.";
constexpr std::string_view toolActivityLine = "Tool activity started; arguments and payloads are not persisted.";
constexpr std::string_view toolCompletedLine = "Authoritative tool completion observed.";
constexpr std::string_view contextCompactedLine =
    "Context was compacted; a fresh manifest is required before the next turn.";
constexpr std::string_view turnCompletedLine = "Codex turn completed.";
constexpr std::string_view cancelledLine = "Codex app-server session cancelled locally.";

// What a held `command` entry contains when tool activity was noted.
constexpr std::string_view toolActivityMarker = "Tool activity";

constexpr std::string_view failureFingerprintPrefix = "failure-fingerprint:";

bool isAsciiByte(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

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

// The last split point inside `text` (after its start, before its end), or 0 when it has none.
std::size_t lastInnerSplitPoint(std::string_view text) {
    for (std::size_t position = text.size(); position-- > 1;) {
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

CodexAppServerTranscript CodexAppServerTranscript::newSession(const Uuid& taskID, Date startedAt) {
    return CodexAppServerTranscript(Uuid::random(), taskID, std::nullopt, std::nullopt, std::nullopt, Status::idle, {},
                                    startedAt, std::nullopt, std::nullopt);
}

CodexAppServerTranscript CodexAppServerTranscript::newSession(const Uuid& taskID, const Clock& clock) {
    return newSession(taskID, clock.now());
}

// ---- folding ------------------------------------------------------------------------------------------

void CodexAppServerTranscript::apply(const CodexAppServerEvent& event) {
    m_tally.sync(entries);

    if (event.tokenUsage) reportedTokenUsage = event.tokenUsage;
    if (event.cost) reportedCost = event.cost;

    const Date at = event.createdAt;
    switch (event.kind) {
        case EventKind::processStarted:
            status = Status::running;
            pendingRequestMethod.reset();
            append(EntryKind::system, event.text.empty() ? processStartedLine : event.text, at, false);
            break;
        case EventKind::threadStarted: {
            const bool changed = event.identifier != threadID;
            threadID = event.identifier;
            if (changed) append(EntryKind::system, threadStartedLine, at, false);
            break;
        }
        case EventKind::turnStarted: {
            const bool changed = event.identifier != turnID;
            turnID = event.identifier;
            if (changed) append(EntryKind::system, turnStartedLine, at, false);
            break;
        }
        case EventKind::assistantDelta:
            append(EntryKind::assistant, event.text, at, true);
            break;
        case EventKind::planDelta:
            append(EntryKind::plan, event.text, at, true);
            break;
        case EventKind::commandOutput:
            if (!m_tally.holdsCommandEntry()) append(EntryKind::command, commandActivityLine, at, false);
            break;
        case EventKind::toolStarted:
            if (!m_tally.holdsToolActivityNote()) append(EntryKind::command, toolActivityLine, at, false);
            break;
        case EventKind::toolCompleted:
            append(EntryKind::system, toolCompletedLine, at, false);
            break;
        case EventKind::contextCompacted:
            append(EntryKind::system, contextCompactedLine, at, false);
            break;
        case EventKind::needsInput:
            status = Status::needsInput;
            pendingRequestMethod = event.identifier;
            errorMessage = event.text;
            append(EntryKind::system, event.text, at, false);
            break;
        case EventKind::completed:
            status = Status::completed;
            pendingRequestMethod.reset();
            completedAt = at;
            append(EntryKind::system, event.text.empty() ? turnCompletedLine : event.text, at, false);
            break;
        case EventKind::failed:
            status = Status::failed;
            pendingRequestMethod.reset();
            completedAt = at;
            errorMessage = event.text;
            append(EntryKind::system, event.text, at, false);
            break;
    }

    enforceLimits();
}

void CodexAppServerTranscript::markCancelled(Date at) {
    m_tally.sync(entries);
    status = Status::cancelled;
    pendingRequestMethod.reset();
    completedAt = at;
    append(EntryKind::system, cancelledLine, at, false);
    enforceLimits();
}

void CodexAppServerTranscript::append(CodexAppServerTranscriptEntryKind kind, std::string_view text, Date createdAt,
                                      bool mergeable) {
    if (text.empty()) return;
    // Each piece is redacted on its own; a merged text is not redacted again.
    auto kept = graphemePrefix(SecretRedactor().redact(text).text, maximumEventTextCharacters);
    if (kept.empty()) return;
    if (mergeable && !entries.empty() && entries.back().kind == kind) {
        mergeIntoLast(kept);
        return;
    }
    const auto characters = graphemeCount(kept);
    entries.push_back(CodexAppServerTranscriptEntry{Uuid::random(), kind, std::move(kept), createdAt});
    m_tally.add(entries.back(), characters);
}

void CodexAppServerTranscript::mergeIntoLast(const std::string& text) {
    auto& last = entries.back();
    // Only the part from the last split point on is counted again; the part before it keeps its count.
    const std::size_t split = lastInnerSplitPoint(last.text);
    const std::size_t unchanged =
        split == 0 ? 0
                   : m_tally.characters(entries.size() - 1) - graphemeCount(std::string_view(last.text).substr(split));
    last.text += text;
    std::size_t characters = unchanged + graphemeCount(std::string_view(last.text).substr(split));

    if (characters > maximumMergedEntryCharacters) {
        const auto cut = dropLeadingCharacters(last.text, characters, characters - maximumMergedEntryCharacters);
        last.text.erase(0, cut.bytes);
        characters = cut.remaining;
    }
    m_tally.replaceLastText(last.text, characters);
}

void CodexAppServerTranscript::enforceLimits() {
    std::size_t drop = entries.size() > maximumEntries ? entries.size() - maximumEntries : 0;
    std::size_t total = m_tally.totalCharacters();
    for (std::size_t index = 0; index < drop; ++index) total -= m_tally.characters(index);
    while (total > maximumTotalCharacters && entries.size() - drop >= 2) {
        total -= m_tally.characters(drop);
        ++drop;
    }
    if (drop == 0) return;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop));
    m_tally.removeFirst(drop);
}

// ---- stored form --------------------------------------------------------------------------------------

CodexAppServerTranscript CodexAppServerTranscript::structuralPersistenceCopy() const {
    std::optional<std::string> storedMessage;
    if (errorMessage) storedMessage = std::string(failureFingerprintPrefix) + PromptPrivacy::fingerprint(*errorMessage);
    CodexAppServerTranscript copy(id, taskID, threadID, turnID, pendingRequestMethod, status, {}, startedAt,
                                  completedAt, std::move(storedMessage));
    copy.reportedTokenUsage = reportedTokenUsage;
    copy.reportedCost = reportedCost;
    return copy;
}

// ---- entry tally --------------------------------------------------------------------------------------

void CodexAppServerTranscript::EntryTally::sync(const std::vector<CodexAppServerTranscriptEntry>& entries) {
    if (m_counted.size() == entries.size() && std::equal(entries.begin(), entries.end(), m_counted.begin())) return;
    *this = EntryTally();
    for (const auto& entry : entries) add(entry, graphemeCount(entry.text));
}

void CodexAppServerTranscript::EntryTally::add(const CodexAppServerTranscriptEntry& entry, std::size_t characters) {
    m_counted.push_back(entry);
    m_characters.push_back(characters);
    count(entry, characters, +1);
}

void CodexAppServerTranscript::EntryTally::replaceLastText(const std::string& text, std::size_t characters) {
    count(m_counted.back(), m_characters.back(), -1);
    m_counted.back().text = text;
    m_characters.back() = characters;
    count(m_counted.back(), characters, +1);
}

void CodexAppServerTranscript::EntryTally::removeFirst(std::size_t number) {
    for (std::size_t index = 0; index < number; ++index) {
        count(m_counted.front(), m_characters.front(), -1);
        m_counted.pop_front();
        m_characters.pop_front();
    }
}

void CodexAppServerTranscript::EntryTally::count(const CodexAppServerTranscriptEntry& entry, std::size_t characters,
                                                 int sign) {
    const auto adjust = [sign](std::size_t& figure, std::size_t by) { figure = sign > 0 ? figure + by : figure - by; };
    adjust(m_totalCharacters, characters);
    if (entry.kind != EntryKind::command) return;
    adjust(m_commandEntries, 1);
    if (entry.text.find(toolActivityMarker) != std::string::npos) adjust(m_toolActivityNotes, 1);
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
    out["entries"] = json::encode(transcript.entries);
    out["startedAt"] = transcript.startedAt;
    json::setOptional(out, "completedAt", transcript.completedAt);
    json::setOptional(out, "errorMessage", transcript.errorMessage);
    json::setOptional(out, "reportedTokenUsage", transcript.reportedTokenUsage);
    json::setOptional(out, "reportedCost", transcript.reportedCost);
}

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
