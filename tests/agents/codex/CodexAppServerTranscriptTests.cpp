/*
 * Checks how a transcript folds agent events into a short, redacted list of entries, and what of
 * it is stored. A test builds events, passes them through apply() and compares the entries left.
 * The limits it works at are 12,000 characters for one added text, 24,000 for a merged entry,
 * 64,000 for all entries and 120 entries, counted in user-perceived characters. A TranscriptTally
 * can be passed along from one apply() to the next; PlainTranscript does the same fold by
 * recounting everything, and a test with random sessions holds the two against each other. The
 * last tests cover the stored form and the JSON.
 */
#include "FixedClock.hpp"
#include "RepeatedText.hpp"
#include "StreamedSecrets.hpp"
#include "codex/CodexAppServerTranscript.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tolvarine {
namespace {

using EventKind = CodexAppServerEventKind;
using EntryKind = CodexAppServerTranscriptEntryKind;
using Status = CodexAppServerTranscriptStatus;
using Transcript = CodexAppServerTranscript;
using Entry = CodexAppServerTranscriptEntry;

// Seconds after one fixed instant, so that dates can be compared exactly; the JSON test spells out
// what at(1) looks like.
Date at(std::int64_t seconds) {
    return Date(std::chrono::seconds(1'800'000'000 + seconds));
}

// Builds an event from the parts that most tests vary. Usage and cost keep their defaults, and a
// test that needs them sets them afterwards.
CodexAppServerEvent event(EventKind kind, std::string text = {}, std::optional<std::string> identifier = {},
                          Date createdAt = at(0)) {
    CodexAppServerEvent made;
    made.kind = kind;
    made.text = std::move(text);
    made.identifier = std::move(identifier);
    made.createdAt = createdAt;
    return made;
}

// The task id is random but the start date is fixed, so a test does not depend on the clock.
Transcript fresh() {
    return Transcript::newSession(Uuid::random(), at(0));
}

// Puts the entries in directly, past apply(): nothing is redacted, cut or trimmed, so a test can
// start from a list that is over the limits.
Transcript withEntries(std::vector<Entry> entries) {
    auto transcript = fresh();
    transcript.entries = std::move(entries);
    return transcript;
}

// A random id for each entry, so comparing whole entries also shows that they are the same ones
// and not rebuilt copies.
Entry entry(EntryKind kind, std::string text, Date createdAt = at(0)) {
    return Entry{Uuid::random(), kind, std::move(text), createdAt};
}

std::vector<std::string> texts(const Transcript& transcript) {
    std::vector<std::string> out;
    for (const auto& held : transcript.entries) out.push_back(held.text);
    return out;
}

// Counts user-perceived characters and not bytes, as the limits do.
std::size_t totalCharacters(const Transcript& transcript) {
    std::size_t total = 0;
    for (const auto& held : transcript.entries) total += graphemeCount(held.text);
    return total;
}

using test::repeated;

// "é" as e + combining acute: one character of three bytes.
const std::string decomposedE = "e\xCC\x81";
// Shaped so that the redactor recognises it and puts [REDACTED] in its place.
const std::string secret = "sk-abcdefghijklmnopqrstuvwxyz012345";

// ---- a new session ------------------------------------------------------------------------------------

TEST(CodexAppServerTranscript, ANewSessionIsIdleAndEmpty) {
    const Uuid task = Uuid::random();
    const test::FixedClock clock(at(42));
    // This overload takes its start date from a clock; fresh() uses the one that takes the date
    // itself.
    const auto first = Transcript::newSession(task, clock);
    const auto second = Transcript::newSession(task, clock);
    // Two sessions of the same task must still be told apart.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.taskID, task);
    EXPECT_EQ(first.status, Status::idle);
    EXPECT_EQ(first.startedAt, at(42));
    EXPECT_TRUE(first.entries.empty());
    // Fields with nothing to tell stay absent instead of holding empty values.
    EXPECT_FALSE(first.threadID || first.turnID || first.pendingRequestMethod || first.completedAt ||
                 first.errorMessage || first.reportedTokenUsage || first.reportedCost);
}

// ---- entries by kind ----------------------------------------------------------------------------------

TEST(CodexAppServerTranscript, EachKindAddsItsLineToAnEmptyTranscript) {
    // No line means that the event must add no entry to an empty transcript.
    struct Case {
        CodexAppServerEvent event;
        std::optional<std::pair<EntryKind, std::string>> line;
    };
    const std::vector<Case> cases = {
        {event(EventKind::processStarted), {{EntryKind::system, "Codex app-server started."}}},
        {event(EventKind::processStarted, "Claude Code session started."),
         {{EntryKind::system, "Claude Code session started."}}},
        {event(EventKind::threadStarted, {}, "thread-1"), {{EntryKind::system, "Codex thread started or resumed."}}},
        // Another runtime's agent names its own program.
        {event(EventKind::threadStarted, "Claude Code session started or resumed.", "session-1"),
         {{EntryKind::system, "Claude Code session started or resumed."}}},
        {event(EventKind::threadStarted), std::nullopt},  // no id, and none held
        {event(EventKind::turnStarted, {}, "turn-1"), {{EntryKind::system, "Codex turn started."}}},
        {event(EventKind::assistantDelta, "Looking at the test."), {{EntryKind::assistant, "Looking at the test."}}},
        {event(EventKind::assistantDelta), std::nullopt},
        {event(EventKind::planDelta, "1. Reproduce"), {{EntryKind::plan, "1. Reproduce"}}},
        {event(EventKind::planDelta), std::nullopt},
        {event(EventKind::commandOutput, "raw output that must never be kept"),
         {{EntryKind::command, "Command activity was observed; raw output is not persisted."}}},
        {event(EventKind::toolStarted, "{\"path\":\"secret.txt\"}", "item-1"),
         {{EntryKind::command, "Tool activity started; arguments and payloads are not persisted."}}},
        {event(EventKind::toolCompleted, "payload", "item-1"),
         {{EntryKind::system, "Authoritative tool completion observed."}}},
        {event(EventKind::contextCompacted, {}, "item-2"),
         {{EntryKind::system, "Context was compacted; a fresh manifest is required before the next turn."}}},
        {event(EventKind::needsInput, "Approval requested.", "item/commandExecution/requestApproval"),
         {{EntryKind::system, "Approval requested."}}},
        {event(EventKind::needsInput, {}, "item/tool/call"), std::nullopt},
        {event(EventKind::completed), {{EntryKind::system, "Codex turn completed."}}},
        {event(EventKind::completed, "All tests pass."), {{EntryKind::system, "All tests pass."}}},
        {event(EventKind::failed, "Process exited with status 1."),
         {{EntryKind::system, "Process exited with status 1."}}},
        {event(EventKind::failed), std::nullopt},
        {event(EventKind::retrying, "Reconnecting... 1/5"), {{EntryKind::system, "Reconnecting... 1/5"}}},
        {event(EventKind::retrying), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(enumString(c.event.kind) + " \"" + c.event.text + "\"");
        auto transcript = fresh();
        auto applied = c.event;
        // A date that differs from the session's start, so the check below shows that the entry
        // takes its date from the event.
        applied.createdAt = at(7);
        transcript.apply(applied);
        if (!c.line) {
            EXPECT_TRUE(transcript.entries.empty());
            // Events that add no line stop here, so the status check further down covers a kind
            // only in the form that adds one.
            continue;
        }
        ASSERT_EQ(transcript.entries.size(), 1u);
        EXPECT_EQ(transcript.entries[0].kind, c.line->first);
        EXPECT_EQ(transcript.entries[0].text, c.line->second);
        EXPECT_EQ(transcript.entries[0].createdAt, at(7));
        EXPECT_FALSE(transcript.entries[0].id.isNil());
        // Only the kinds that end or pause a turn change its status.
        EXPECT_EQ(transcript.status == CodexAppServerTranscriptStatus::idle,
                  c.event.kind != EventKind::processStarted && c.event.kind != EventKind::needsInput &&
                      c.event.kind != EventKind::completed && c.event.kind != EventKind::failed);
    }
}

TEST(CodexAppServerTranscript, SuccessiveDeltasOfOneKindMergeIntoTheLastEntry) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::assistantDelta, "Hello", {}, at(1)));
    // Remembered to show that the merge extends the entry and does not replace it.
    const auto firstID = transcript.entries[0].id;
    transcript.apply(event(EventKind::assistantDelta, ", world", {}, at(2)));
    ASSERT_EQ(transcript.entries.size(), 1u);
    EXPECT_EQ(transcript.entries[0].text, "Hello, world");
    // A merged entry keeps the date and the id of its first piece.
    EXPECT_EQ(transcript.entries[0].createdAt, at(1));
    EXPECT_EQ(transcript.entries[0].id, firstID);

    // Only the very last entry's kind counts: assistant, plan, assistant are three entries.
    transcript.apply(event(EventKind::planDelta, "step", {}, at(3)));
    transcript.apply(event(EventKind::assistantDelta, "again", {}, at(4)));
    EXPECT_EQ(texts(transcript), (std::vector<std::string>{"Hello, world", "step", "again"}));

    // A fixed note between two deltas ends the merge too.
    transcript.apply(event(EventKind::toolCompleted, {}, {}, at(5)));
    transcript.apply(event(EventKind::assistantDelta, "more", {}, at(6)));
    EXPECT_EQ(transcript.entries.back().text, "more");
    // The merged greeting, the plan step, "again", the tool note and "more".
    EXPECT_EQ(transcript.entries.size(), 5u);
}

// Two messages of the agent in one turn are two entries, never one run-on text: a new message is told by its
// item, or by anything else the turn did between them, also where that adds no entry of its own (a second
// command, whose note is shown once).
TEST(CodexAppServerTranscript, EachMessageOfTheAgentIsAnEntryOfItsOwn) {
    // One streamed piece of a message, with the item it belongs to or none.
    const auto piece = [](std::string text, std::optional<std::string> item) {
        return event(EventKind::assistantDelta, std::move(text), std::move(item));
    };
    struct Case {
        const char* name;
        std::vector<CodexAppServerEvent> events;
        std::vector<std::string> texts;
    };
    // In the case with two commands the second one adds no entry, yet the text after it must start
    // one. In the case with two tools both messages even name the same item, so there the event in
    // between is the only thing that parts them.
    const std::vector<Case> cases = {
        {"pieces of one message",
         {piece("running the slow ", "msg-1"), piece("check first.", "msg-1")},
         {"running the slow check first."}},
        {"two messages back to back",
         {piece("running the slow check first.", "msg-1"), piece("The check finished", "msg-2")},
         {"running the slow check first.", "The check finished"}},
        {"pieces without an item, as a runner that names none streams them",
         {piece("running the slow check ", std::nullopt), piece("first.", std::nullopt)},
         {"running the slow check first."}},
        {"a second command between two messages",
         {event(EventKind::commandOutput), piece("running the slow check first.", std::nullopt),
          event(EventKind::commandOutput), piece("The check finished", std::nullopt)},
         {"Command activity was observed; raw output is not persisted.", "running the slow check first.",
          "The check finished"}},
        {"a second tool between two messages",
         {event(EventKind::toolStarted), piece("one", "msg-1"), event(EventKind::toolStarted), piece("two", "msg-1")},
         {"Tool activity started; arguments and payloads are not persisted.", "one", "two"}},
        {"a plan between two messages",
         {piece("one", "msg-1"), event(EventKind::planDelta, "step", "plan-1"), piece("two", "msg-2")},
         {"one", "step", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transcript = fresh();
        // Applied in order to one transcript, since whether a piece merges depends on what came
        // before it.
        for (const auto& applied : c.events) transcript.apply(applied);
        EXPECT_EQ(texts(transcript), c.texts);
    }
}

TEST(CodexAppServerTranscript, ThreadAndTurnStartsAddALineOnlyForANewID) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::threadStarted, {}, "thread-1"));
    // The same id again changes nothing, so no line is added.
    transcript.apply(event(EventKind::threadStarted, {}, "thread-1"));
    EXPECT_EQ(transcript.entries.size(), 1u);
    transcript.apply(event(EventKind::threadStarted, {}, "thread-2"));
    EXPECT_EQ(transcript.entries.size(), 2u);
    EXPECT_EQ(transcript.threadID, "thread-2");
    // No id while one is held: the id is cleared, and that is a change.
    transcript.apply(event(EventKind::threadStarted));
    EXPECT_EQ(transcript.entries.size(), 3u);
    EXPECT_FALSE(transcript.threadID);
    // The id is already gone, so clearing it once more is no change and adds no line.
    transcript.apply(event(EventKind::threadStarted));
    EXPECT_EQ(transcript.entries.size(), 3u);

    transcript.apply(event(EventKind::turnStarted, {}, "turn-1"));
    transcript.apply(event(EventKind::turnStarted, {}, "turn-1"));
    transcript.apply(event(EventKind::turnStarted, {}, "turn-2"));
    EXPECT_EQ(transcript.turnID, "turn-2");
    // "turn-1" came twice but adds one line, and "turn-2" adds the other.
    EXPECT_EQ(std::count_if(transcript.entries.begin(), transcript.entries.end(),
                            [](const Entry& held) { return held.text == "Codex turn started."; }),
              2);
    // Starts of threads and turns leave the status alone; it is processStarted that makes a
    // session running.
    EXPECT_EQ(transcript.status, Status::idle);
}

TEST(CodexAppServerTranscript, CommandAndToolNotesAppearOnce) {
    const std::string commandNote = "Command activity was observed; raw output is not persisted.";
    const std::string toolNote = "Tool activity started; arguments and payloads are not persisted.";

    auto transcript = fresh();
    transcript.apply(event(EventKind::commandOutput));
    transcript.apply(event(EventKind::commandOutput));
    transcript.apply(event(EventKind::toolStarted));
    transcript.apply(event(EventKind::toolStarted));
    // The command note is no longer the last entry here, so the search must look through all the
    // entries.
    transcript.apply(event(EventKind::commandOutput));
    EXPECT_EQ(texts(transcript), (std::vector<std::string>{commandNote, toolNote}));

    // A tool note alone is a command entry: command output adds nothing after it.
    auto toolFirst = fresh();
    toolFirst.apply(event(EventKind::toolStarted));
    toolFirst.apply(event(EventKind::commandOutput));
    EXPECT_EQ(texts(toolFirst), std::vector<std::string>{toolNote});

    // Once the notes have been trimmed away they come back.
    auto trimmed = fresh();
    trimmed.apply(event(EventKind::commandOutput));
    trimmed.apply(event(EventKind::toolStarted));
    // Two notes and 120 completions are 122 entries, so the limit of 120 pushes out both notes.
    for (int i = 0; i < 120; ++i) trimmed.apply(event(EventKind::toolCompleted));
    ASSERT_EQ(trimmed.entries.front().text, "Authoritative tool completion observed.");
    trimmed.apply(event(EventKind::commandOutput));
    trimmed.apply(event(EventKind::toolStarted));
    // Each returning note pushes out one more old entry, so the command note, added first, ends up
    // last but one.
    EXPECT_EQ(trimmed.entries[118].text, commandNote);
    EXPECT_EQ(trimmed.entries[119].text, toolNote);
}

// ---- fields by kind -----------------------------------------------------------------------------------

TEST(CodexAppServerTranscript, NeedsInputHoldsTheMethodUntilTheSessionMovesOn) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::processStarted, {}, {}, at(1)));
    EXPECT_EQ(transcript.status, Status::running);
    transcript.apply(event(EventKind::needsInput, "The agent called a client-side tool.", "item/tool/call", at(2)));
    EXPECT_EQ(transcript.status, Status::needsInput);
    EXPECT_EQ(transcript.pendingRequestMethod, "item/tool/call");
    // The question is kept as the error message too, word for word.
    EXPECT_EQ(transcript.errorMessage, "The agent called a client-side tool.");
    EXPECT_FALSE(transcript.completedAt);

    transcript.apply(event(EventKind::processStarted, {}, {}, at(3)));
    EXPECT_EQ(transcript.status, Status::running);
    EXPECT_FALSE(transcript.pendingRequestMethod);
    // Going on clears the pending request but not the message, which stays until another event
    // replaces it.
    EXPECT_EQ(transcript.errorMessage, "The agent called a client-side tool.");

    // Either way of ending the turn must clear the pending request.
    for (auto kind : {EventKind::completed, EventKind::failed}) {
        auto waiting = fresh();
        waiting.apply(event(EventKind::needsInput, "why", "item/tool/call"));
        waiting.apply(event(kind, {}, {}, at(9)));
        EXPECT_FALSE(waiting.pendingRequestMethod) << enumString(kind);
        EXPECT_EQ(waiting.completedAt, at(9));
    }
    auto cancelled = fresh();
    cancelled.apply(event(EventKind::needsInput, "why", "item/tool/call"));
    // Cancelling is a call of its own and not an event, so it needs its own check.
    cancelled.markCancelled(at(9));
    EXPECT_FALSE(cancelled.pendingRequestMethod);
}

TEST(CodexAppServerTranscript, CompletedAndFailedCloseTheTurnButNotTheTranscript) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::processStarted, {}, {}, at(1)));
    transcript.apply(event(EventKind::failed, {}, {}, at(2)));
    EXPECT_EQ(transcript.status, Status::failed);
    EXPECT_EQ(transcript.completedAt, at(2));
    // A failed event stores its text as given, so an empty text gives an empty message, which is
    // not the same as none.
    EXPECT_EQ(transcript.errorMessage, "");  // present, though empty
    // Only the line for the process start: a failure without a text adds no entry.
    EXPECT_EQ(transcript.entries.size(), 1u);

    // The next turn of a persistent session runs in the same transcript; the earlier end stays until
    // replaced.
    transcript.apply(event(EventKind::processStarted, {}, {}, at(3)));
    EXPECT_EQ(transcript.status, Status::running);
    EXPECT_EQ(transcript.completedAt, at(2));
    EXPECT_EQ(transcript.errorMessage, "");
    transcript.apply(event(EventKind::completed, "Done.", {}, at(4)));
    EXPECT_EQ(transcript.status, Status::completed);
    EXPECT_EQ(transcript.completedAt, at(4));
    // Completing does not touch the error message, and the text "Done." goes only into the
    // entries.
    EXPECT_EQ(transcript.errorMessage, "");

    // Events after the end still add their lines without changing the status.
    transcript.apply(event(EventKind::assistantDelta, "late text"));
    EXPECT_EQ(transcript.status, Status::completed);
    EXPECT_EQ(transcript.entries.back().text, "late text");
}

TEST(CodexAppServerTranscript, CancellingRecordsTheDateWhateverTheStatus) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::threadStarted, {}, "thread-1"));
    transcript.apply(event(EventKind::failed, "boom", {}, at(2)));
    // A completion after a failure changes the status but leaves the earlier message, which the
    // check for "boom" below relies on.
    transcript.apply(event(EventKind::completed, {}, {}, at(3)));
    transcript.markCancelled(at(5));
    // Cancelling overrides a status that was already final, and its date replaces the earlier end
    // date.
    EXPECT_EQ(transcript.status, Status::cancelled);
    EXPECT_EQ(transcript.completedAt, at(5));
    EXPECT_EQ(transcript.errorMessage, "boom");
    EXPECT_EQ(transcript.threadID, "thread-1");
    EXPECT_EQ(transcript.entries.back().kind, EntryKind::system);
    EXPECT_EQ(transcript.entries.back().text, "Codex app-server session cancelled locally.");
    EXPECT_EQ(transcript.entries.back().createdAt, at(5));
}

TEST(CodexAppServerTranscript, UsageAndCostAreReplacedNeverSummed) {
    // Only the input count varies between the calls, so a sum or a leftover would show at once.
    const auto usage = [](std::int64_t input) {
        return TokenUsage::make(MetricAvailability::providerReported, input, std::nullopt, 10, std::nullopt);
    };
    const auto cost = [](std::int64_t cents) {
        return CostObservation::make(MetricAvailability::providerReported, Decimal::fromInteger(cents), "usd");
    };
    auto transcript = fresh();
    auto first = event(EventKind::assistantDelta, "x");  // any kind may carry them
    first.tokenUsage = usage(100);
    first.cost = cost(3);
    // A streamed piece carries both values here, so they are taken whatever the kind of the event.
    transcript.apply(first);
    EXPECT_EQ(transcript.reportedTokenUsage, usage(100));
    EXPECT_EQ(transcript.reportedCost, cost(3));

    transcript.apply(event(EventKind::completed));  // carries neither
    EXPECT_EQ(transcript.reportedTokenUsage, usage(100));
    EXPECT_EQ(transcript.reportedCost, cost(3));

    auto usageOnly = event(EventKind::commandOutput);
    usageOnly.tokenUsage = usage(40);
    transcript.apply(usageOnly);
    // 40 after 100: neither the sum of 140 nor the larger of the two is kept, just the latest.
    EXPECT_EQ(transcript.reportedTokenUsage, usage(40));
    EXPECT_EQ(transcript.reportedCost, cost(3));

    auto unavailable = event(EventKind::failed, "x");
    // "Unavailable" is a value and not an absence, so it replaces the known cost, whereas an event
    // without a cost leaves it alone.
    unavailable.cost = CostObservation::unavailable();
    transcript.apply(unavailable);
    EXPECT_EQ(transcript.reportedTokenUsage, usage(40));
    EXPECT_EQ(transcript.reportedCost, CostObservation::unavailable());
}

// ---- redaction and cuts -------------------------------------------------------------------------------

TEST(CodexAppServerTranscript, EntriesAreRedactedButTheErrorMessageIsKeptAsGiven) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::assistantDelta, "The key is " + secret + " here."));
    EXPECT_EQ(transcript.entries.back().text, "The key is [REDACTED] here.");

    const std::string failure = "Authentication failed for " + secret;
    transcript.apply(event(EventKind::failed, failure));
    // The message in memory holds the text as given, secret included. The stored form puts a
    // fingerprint in its place, as a test further down checks.
    EXPECT_EQ(transcript.errorMessage, failure);
    EXPECT_EQ(transcript.entries.back().text, "Authentication failed for [REDACTED]");

    const std::string longFailure = secret + " " + std::string(20'000, 'f');
    transcript.apply(event(EventKind::needsInput, longFailure, "item/tool/call"));
    EXPECT_EQ(transcript.errorMessage, longFailure);
    // The redaction comes before the cut: "[REDACTED] " takes 11 of the 12,000 characters and
    // leaves 11,989 letters. The error message above is neither redacted nor cut.
    EXPECT_EQ(transcript.entries.back().text, graphemePrefix("[REDACTED] " + std::string(20'000, 'f'), 12'000));

    // A process-start text from another runtime is redacted like any other line.
    transcript.apply(event(EventKind::processStarted, "Started with token=" + secret));
    // Looks only for the secret, so the test does not fix how the rest of the line reads after the
    // redaction.
    EXPECT_EQ(transcript.entries.back().text.find(secret), std::string::npos);
}

// A model streams a key a few characters at a time: no piece, and no entry at any moment, shows any of
// it, whether it is a message or a plan that streams.
TEST(CodexAppServerTranscript, AStreamedSecretIsNeverShownAndTheEntryEndsAsTheWholeRedaction) {
    const test::StreamedSecrets secrets;
    for (const auto kind : {EventKind::assistantDelta, EventKind::planDelta}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto transcript = fresh();
        // The same tally goes through every apply() of this transcript, the way a session in
        // progress passes it.
        TranscriptTally tally;
        transcript.apply(event(EventKind::turnStarted, {}, "turn-1"), tally);
        for (const auto& piece : test::StreamedSecrets::pieces(secrets.message)) {
            transcript.apply(event(kind, piece), tally);
            // Checked after each piece and not only at the end, because a secret shown for a
            // moment would already have been seen.
            for (const auto& held : transcript.entries) ASSERT_FALSE(secrets.shows(held.text)) << held.text;
        }
        // The end of the turn settles the streamed entry, so text held back as a possible start of
        // a secret is decided now.
        transcript.apply(event(EventKind::completed), tally);
        // The turn's start, the streamed text and the completion; the entry under test is the
        // middle one.
        ASSERT_EQ(transcript.entries.size(), 3u);
        // Though it was redacted while it grew, the settled entry must read as if the whole
        // message had been redacted at once.
        EXPECT_EQ(transcript.entries[1].text, SecretRedactor().redact(secrets.message).text);
        // What is stored holds only what was shown.
        EXPECT_FALSE(secrets.shows(json::dump(json::encode(transcript))));
    }
}

TEST(CodexAppServerTranscript, TextsAreCutInUserPerceivedCharacters) {
    // One delta keeps its first 12,000 characters.
    auto transcript = fresh();
    // 30,000 characters are 90,000 bytes here, so a cut that counted bytes would give a different
    // result.
    transcript.apply(event(EventKind::assistantDelta, repeated(decomposedE, 30'000)));
    EXPECT_EQ(transcript.entries[0].text, repeated(decomposedE, 12'000));

    // A merged entry keeps its last 24,000 characters.
    for (int piece = 0; piece < 3; ++piece) {
        // Pieces of 10,000 characters stay below the limit for a single delta, so only the limit
        // for merged entries can cut them.
        transcript.apply(
            event(EventKind::assistantDelta, repeated(std::string(1, static_cast<char>('a' + piece)), 10'000)));
    }
    // 42,000 characters in all. The last 24,000 leave out every accented letter and 6,000 of the
    // "a", which keeps 4,000 "a" and all of "b" and "c".
    const std::string joined =
        repeated(decomposedE, 12'000) + std::string(10'000, 'a') + std::string(10'000, 'b') + std::string(10'000, 'c');
    ASSERT_EQ(transcript.entries.size(), 1u);
    EXPECT_EQ(transcript.entries[0].text, graphemeSuffix(joined, 24'000));
    EXPECT_EQ(graphemeCount(transcript.entries[0].text), 24'000u);

    // The cut never splits a character: a combining mark stays with its letter.
    auto marks = fresh();
    marks.apply(event(EventKind::planDelta, std::string(12'000, 'x')));
    // With this piece the entry is exactly full: 12,000 and 11,999 letters and one accented
    // character make 24,000.
    marks.apply(event(EventKind::planDelta, std::string(11'999, 'y') + decomposedE));
    marks.apply(event(EventKind::planDelta, "\xCC\x81z"));  // a second mark joins the last character
    // The second mark joins the accented character and adds nothing to the count, while the "z"
    // adds one. So a single "x" goes, and 11,999 + 11,999 + 1 + 1 is again 24,000.
    EXPECT_EQ(marks.entries[0].text, std::string(11'999, 'x') + std::string(11'999, 'y') + decomposedE + "\xCC\x81z");
}

// ---- limits -------------------------------------------------------------------------------------------

TEST(CodexAppServerTranscript, TheOldestEntriesGoBeyond120) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::processStarted));
    // With the process start that makes 122 entries, so two have to go: the start line and the
    // completion dated at(0).
    for (int i = 0; i < 121; ++i) transcript.apply(event(EventKind::toolCompleted, {}, {}, at(i)));
    ASSERT_EQ(transcript.entries.size(), 120u);
    for (const auto& held : transcript.entries) EXPECT_EQ(held.text, "Authoritative tool completion observed.");
    EXPECT_EQ(transcript.entries.front().createdAt, at(1));
    // The newest entry is the last one applied, so the trimming takes from the front only.
    EXPECT_EQ(transcript.entries.back().createdAt, at(120));
}

TEST(CodexAppServerTranscript, TheOldestEntriesGoBeyond64000CharactersButNeverTheLast) {
    // Three entries of 24,000 characters each are 72,000: the next apply keeps the last two.
    auto three = withEntries({entry(EntryKind::assistant, std::string(24'000, 'a')),
                              entry(EntryKind::plan, repeated(decomposedE, 24'000)),
                              entry(EntryKind::assistant, std::string(24'000, 'c'))});
    // Whole entries are kept for the comparison, ids and dates included: trimming must not change
    // the ones that stay.
    const auto lastTwo = std::vector<Entry>(three.entries.begin() + 1, three.entries.end());
    // The limits are enforced on each apply(), also when the event itself adds no entry.
    three.apply(event(EventKind::assistantDelta));  // adds nothing
    EXPECT_EQ(three.entries, lastTwo);

    // One oversized entry is never dropped, also when a new line follows and only the new one would fit.
    auto single = withEntries({entry(EntryKind::assistant, std::string(70'000, 'a'))});
    single.apply(event(EventKind::threadStarted));  // adds nothing
    EXPECT_EQ(single.entries.size(), 1u);
    single.apply(event(EventKind::toolCompleted));
    // Once the new line is there, the big entry is no longer the last and goes, since the two
    // together are over the limit.
    EXPECT_EQ(texts(single), std::vector<std::string>{"Authoritative tool completion observed."});

    // The total may be exactly the limit; one character more and the oldest entry goes.
    const std::string cancelled = "Codex app-server session cancelled locally.";
    for (std::size_t excess : {0u, 1u}) {
        // Sizes the middle entry so that the "x", the padding and the cancel line, 43 characters
        // long, add up to the limit plus the excess. Without an excess the padding is 63,956.
        const std::size_t padding = Transcript::maximumTotalCharacters - 1 - cancelled.size() + excess;
        auto exact = withEntries({entry(EntryKind::system, "x"), entry(EntryKind::plan, std::string(padding, 'p'))});
        // markCancelled() adds its line outside apply() and has to keep the limits as well.
        exact.markCancelled(at(1));
        // At exactly 64,000 all three entries stay; at 64,001 the "x" goes and two are left.
        EXPECT_EQ(exact.entries.size(), 3u - excess);
        EXPECT_EQ(exact.entries.back().text, cancelled);
    }
}

TEST(CodexAppServerTranscript, ADecodedTranscriptFarOverTheLimitsIsTrimmedByItsNextApply) {
    // Builds the oversized transcript as a JSON document, since apply() would have trimmed it on
    // the way.
    Json document = json::encode(fresh());
    Json many = Json::array();
    // Each number has five digits, so every line counts the same and the expected result can be
    // worked out by hand.
    for (int i = 10'000; i < 15'000; ++i) many.push_back(json::encode(entry(EntryKind::system, std::to_string(i))));
    many.push_back(json::encode(entry(EntryKind::assistant, std::string(63'900, 'z'))));
    document["entries"] = many;
    auto decoded = json::decode<Transcript>(document);
    ASSERT_EQ(decoded.entries.size(), 5'001u);  // decoding trims nothing
    decoded.apply(event(EventKind::commandOutput));
    // The count limit leaves lines 14882 to 14999, the big entry and the new note (59 characters):
    // 64,549 characters. Dropping 110 more five-character lines brings that to 63,999.
    std::vector<std::string> expected;
    // Of the 118 lines that the count limit leaves, the last eight survive: 40 + 63,900 + 59 is
    // 63,999, and one line more would be 64,004.
    for (int i = 14'992; i < 15'000; ++i) expected.push_back(std::to_string(i));
    expected.push_back(std::string(63'900, 'z'));
    expected.push_back("Command activity was observed; raw output is not persisted.");
    EXPECT_EQ(texts(decoded), expected);
    EXPECT_EQ(totalCharacters(decoded), 63'999u);
}

// ---- the tally behind the limits and notes ------------------------------------------------------------

// One tally serves every transcript below, replaced entries and all: it notices what it has not counted.
TEST(CodexAppServerTranscript, EntriesReplacedFromOutsideAreCountedAfresh) {
    TranscriptTally tally;
    auto transcript = fresh();
    transcript.apply(event(EventKind::toolStarted), tally);
    transcript.apply(event(EventKind::assistantDelta, "short"), tally);

    // Replaced as a whole: the next apply trims the new list.
    transcript.entries = {entry(EntryKind::assistant, std::string(24'000, 'a')),
                          entry(EntryKind::plan, std::string(24'000, 'b')),
                          entry(EntryKind::system, std::string(24'000, 'c'))};
    // The earlier tool note went with the old list, so the note is added again. The three large
    // entries and the note are over the limit, and the oldest goes.
    transcript.apply(event(EventKind::toolStarted), tally);
    EXPECT_EQ(texts(transcript),
              (std::vector<std::string>{std::string(24'000, 'b'), std::string(24'000, 'c'),
                                        "Tool activity started; arguments and payloads are not persisted."}));

    // Edited in place to a text of the same byte length but many more characters.
    auto edited = withEntries({entry(EntryKind::plan, repeated("\xC3\xA9", 20'000)),  // 20,000 two-byte "é"
                               entry(EntryKind::assistant, std::string(40'000, 'a'))});
    edited.apply(event(EventKind::threadStarted), tally);  // counted: 60,000 characters, nothing to drop
    ASSERT_EQ(edited.entries.size(), 2u);
    // 20,000 two-byte characters are 40,000 bytes, so filling them with "e" doubles the characters
    // but leaves the length in bytes. A tally that compared only byte lengths would miss the
    // change.
    std::fill(edited.entries[0].text.begin(), edited.entries[0].text.end(), 'e');  // now 40,000 characters
    edited.apply(event(EventKind::threadStarted), tally);
    // 40,000 and 40,000 characters are over the limit, so the edited entry, being the oldest,
    // goes.
    EXPECT_EQ(texts(edited), std::vector<std::string>{std::string(40'000, 'a')});

    // The notes look at the held entries, however they came there.
    auto notes = fresh();
    notes.apply(event(EventKind::toolStarted), tally);
    notes.entries.clear();
    notes.apply(event(EventKind::toolStarted), tally);
    EXPECT_EQ(notes.entries.size(), 1u);
    // As a system entry the note no longer counts as a command entry, so the command note is added
    // although the old text is still there.
    notes.entries[0].kind = EntryKind::system;
    notes.apply(event(EventKind::commandOutput), tally);
    EXPECT_EQ(notes.entries.size(), 2u);
    // The phrase "Tool activity" in a command entry is enough to hold the tool note back; the full
    // sentence is not needed.
    notes.entries[1].text = "Tool activity, noted by hand";
    notes.apply(event(EventKind::toolStarted), tally);
    EXPECT_EQ(notes.entries.size(), 2u);

    // Decoded over a transcript already in use.
    auto reused = fresh();
    reused.apply(event(EventKind::assistantDelta, "x"), tally);
    // from_json writes over a transcript whose entries the tally has counted. The decoded entries
    // make exactly 64,000 characters, so a single further one must push out the first.
    from_json(json::encode(withEntries({entry(EntryKind::assistant, std::string(44'000, 'a')),
                                        entry(EntryKind::plan, std::string(20'000, 'b'))})),
              reused);
    reused.apply(event(EventKind::planDelta, "c"), tally);
    // The piece merges into an entry that came from the document, since only its kind and its
    // place at the end matter.
    EXPECT_EQ(texts(reused), std::vector<std::string>{std::string(20'000, 'b') + "c"});
}

// Counting a merged entry again only from its last ASCII pair on must give the count of the whole text,
// whatever joins at the seam. The total limit shows any miscount of one: with the other entries sized
// so that the correct total is exactly the limit, the first entry stays; one more, and it goes.
TEST(CodexAppServerTranscript, MergedEntriesAreCountedExactlyAcrossEverySeam) {
    const std::string regionalF = "\xF0\x9F\x87\xAB";  // regional indicator F
    const std::string regionalR = "\xF0\x9F\x87\xB7";  // regional indicator R
    const std::string woman = "\xF0\x9F\x91\xA9";
    const std::string laptop = "\xF0\x9F\x92\xBB";
    const std::string zwj = "\xE2\x80\x8D";
    // In the long middle part each "a" stands between two "é", so no two ASCII characters are
    // neighbours there. The literal is split because "a" is also a hex digit and would otherwise
    // be read as part of the escape before it.
    const std::string body = "Streaming text " +
                             repeated(
                                 "\xC3\xA9"
                                 "a",
                                 100) +
                             " ";
    struct Seam {
        std::string held;   // the entry merged into
        std::string piece;  // the delta
    };
    // In many of these rows the parts count differently alone and together. "\r" and "\n", for
    // instance, are one character each but a single one when joined, so adding up the counts of
    // both sides would give one too many.
    const std::vector<Seam> seams = {
        {body + "ab", "cd"},
        {body + "ab\r", "\nc"},  // CR | LF
        {body + "ab\r\n", "\n"},
        {body + "abe", "\xCC\x81\xCC\x81x"},                           // letter | combining marks
        {body + "ab" + regionalF, regionalR + regionalF},              // an odd run of regional indicators
        {body + "ab" + regionalF + regionalR + regionalF, regionalR},  // pairs keep their parity
        {body + "ab" + woman + zwj, laptop},                           // emoji ZWJ sequence
        {body + "ab" + woman, zwj + laptop},
        {body + "ab\xE1\x84\x80", "\xE1\x85\xA1\xE1\x86\xA8"},  // Hangul L | V T
        {body + "ab\xD8\x80", "1"},                             // prepended mark | digit
        {body + "ab\xE4\xB8", "\xAD"},                          // a UTF-8 sequence split at the seam
        {body + "a", regionalF},
        {repeated("\xE4\xB8\xAD\xE6\x96\x87", 50), "\xE5\xAD\x97"},  // no ASCII pair at all
        {repeated(regionalF, 11), regionalR},
        {"\r", "\n"},
    };
    for (const auto& seam : seams) {
        // Counted over the joined text as a whole, which is the number the merge has to arrive at.
        const std::size_t merged = graphemeCount(seam.held + seam.piece);
        for (std::size_t excess : {0u, 1u}) {
            // Shows at most the last eight bytes of the held text, and all of it where it is
            // shorter.
            SCOPED_TRACE("seam \"" + seam.held.substr(seam.held.size() - std::min<std::size_t>(seam.held.size(), 8)) +
                         "|" + seam.piece + "\" excess " + std::to_string(excess));
            // The "x", the padding and the merged entry add up to the limit plus the excess. For
            // the last row the merged count is 1, which gives a padding of 63,998.
            const std::size_t padding = Transcript::maximumTotalCharacters + excess - 1 - merged;
            auto transcript =
                withEntries({entry(EntryKind::system, "x"), entry(EntryKind::plan, std::string(padding, 'p')),
                             entry(EntryKind::assistant, seam.held)});
            // A new tally for each run, so the first merge starts without counts from an earlier
            // row.
            TranscriptTally tally;
            transcript.apply(event(EventKind::assistantDelta, seam.piece), tally);
            ASSERT_EQ(transcript.entries.back().text, seam.held + seam.piece);
            // An excess of 0 keeps all three entries and 1 drops the "x". A miscount in either
            // direction would show in one of the two runs.
            EXPECT_EQ(transcript.entries.size(), 3u - excess);
            // The next merge builds on the count this one left: one more character each time.
            transcript.apply(event(EventKind::assistantDelta, "!"), tally);
            // The "!" takes the total over the limit by one again, so one more entry goes: the "x"
            // without an excess, the padding with one.
            EXPECT_EQ(transcript.entries.size(), 2u - excess);
        }
    }
}

// Where the 24,000-character cut of a merged entry falls among characters of several bytes or code
// points: the kept text is the last 24,000 characters, and it counts as 24,000.
TEST(CodexAppServerTranscript, TheMergeCutKeepsExactlyTheLastCharacters) {
    // Each front puts other characters where the cut will fall: plain letters, line ends of two
    // bytes, combining marks, flags without a partner, three-byte characters and a prepended mark.
    // The last literal is split because "b" is a hex digit.
    const std::vector<std::string> fronts = {
        std::string(100, 'a'),
        "a\r\nb\r\nc\r\n",
        repeated(decomposedE, 50),
        "abc" + repeated(decomposedE, 3) + "xyz",
        repeated("\xF0\x9F\x87\xAB", 7),  // an odd run of regional indicators
        repeated("\xE4\xB8\xAD", 60),
        "a\xD8\x80"
        "b",
    };
    for (const auto& front : fronts) {
        for (std::size_t over : {1u, 2u, 3u, 5u, 30u}) {
            // Filled up to exactly 12,000 characters, so that neither this piece nor the next is
            // cut as a single delta and the two together just fill the entry.
            const std::string first = front + std::string(12'000 - graphemeCount(front), 'm');
            const std::string second(12'000, 'n');
            // As many characters as this piece has must go from the front, so its length decides
            // where in the front the cut falls.
            const std::string third(over, 'o');
            const auto expected = graphemeSuffix(first + second + third, 24'000);
            // Makes sure that the expected text itself has the full length; otherwise the padding
            // below would be worked out from a wrong number.
            ASSERT_EQ(graphemeCount(expected), 24'000u);
            for (std::size_t excess : {0u, 1u}) {
                SCOPED_TRACE("front of " + std::to_string(front.size()) + " bytes, " + std::to_string(over) +
                             " over, excess " + std::to_string(excess));
                // 39,999 without an excess: with the "x" and the full entry of 24,000 that is
                // exactly 64,000.
                const std::size_t padding = Transcript::maximumTotalCharacters + excess - 1 - 24'000;
                auto transcript =
                    withEntries({entry(EntryKind::system, "x"), entry(EntryKind::plan, std::string(padding, 'p'))});
                TranscriptTally tally;
                transcript.apply(event(EventKind::assistantDelta, first), tally);
                transcript.apply(event(EventKind::assistantDelta, second), tally);
                transcript.apply(event(EventKind::assistantDelta, third), tally);
                EXPECT_EQ(transcript.entries.back().text, expected);
                // With an excess of 1 the "x" goes as soon as the second piece fills the entry.
                // The third piece must not push out anything more, because the cut keeps the count
                // at 24,000.
                EXPECT_EQ(transcript.entries.size(), 3u - excess);
            }
        }
    }
}

// The fold, written as plainly as it is stated: every count and every search done afresh, and a streamed
// entry redacted whole from all its pieces every time.
struct PlainTranscript {
    // The entries have no ids of their own here, so a comparison has to go by kind, text and date.
    std::vector<Entry> entries;
    // The pieces streamed into the last entry, joined; none once another entry followed it.
    std::optional<std::string> streamed;
    // The agent's id of the message the streamed entry shows, where its pieces came with one.
    std::optional<std::string> message;
    // Something else happened since the last piece: the next piece starts an entry of its own.
    bool ended = false;

    // Folds one event in the same order as described for the transcript: settle what was streamed,
    // add the line, then trim. The held thread id is passed in by the caller, because it decides
    // whether a thread start adds a line.
    void apply(const CodexAppServerEvent& applied, std::optional<std::string>& threadID) {
        const SecretRedactor redactor;
        const auto add = [&](EntryKind kind, std::string_view text, bool mergeable) {
            // An empty text returns before anything else happens, so an empty piece neither starts
            // an entry nor takes over its message id.
            if (text.empty()) return;
            if (mergeable) {
                // Only a piece too long to be kept whole is redacted by itself, before its cut.
                // Shorter ones are joined as they came, because a secret spread over several
                // pieces can be recognised only in the joined text.
                const auto piece = graphemeCount(text) > 12'000 ? graphemePrefix(redactor.redact(text).text, 12'000)
                                                                : std::string(text);
                // Ids part two messages only where both the event and the streamed entry have one;
                // a piece without an id continues the message in progress.
                const bool another = ended || (applied.identifier && message && *applied.identifier != *message);
                if (entries.empty() || entries.back().kind != kind || another) {
                    // Has to come before the new entry is added, since finish() writes into the
                    // last entry, which must still be the streamed one.
                    finish();
                    entries.push_back(Entry{Uuid(), kind, {}, applied.createdAt});
                    streamed = std::string();
                }
                // A piece without an id does not erase the known one, so a later piece can still
                // be recognised as another message.
                if (applied.identifier) message = applied.identifier;
                *streamed += piece;
                // Redacted from the joined raw pieces each time and not from the text shown
                // before, so a secret completed by this piece is found.
                const auto redacted = redactor.redact(*streamed).text;
                // Whatever could be the beginning of a secret not yet complete is held back from
                // the entry, and of the rest the last 24,000 characters are shown. finish() later
                // decides about the part held back.
                entries.back().text =
                    graphemeSuffix(redacted.substr(0, redactor.unfinishedSecretStart(redacted)), 24'000);
                return;
            }
            finish();
            // Redacted first and cut second, so the cut cannot leave half a secret that the
            // redactor would no longer recognise.
            auto kept = graphemePrefix(redactor.redact(text).text, 12'000);
            if (!kept.empty()) entries.push_back(Entry{Uuid(), kind, kept, applied.createdAt});
        };
        const auto holds = [&](const auto& predicate) {
            return std::any_of(entries.begin(), entries.end(), predicate);
        };
        // Every other event ends the streamed message, also when it adds no entry, as a repeated
        // command does. finish() clears the flag, so it is set afterwards. Where the event does
        // add an entry, add() clears it again, but then the last entry is of another kind and the
        // next piece starts afresh anyway.
        if (applied.kind != EventKind::assistantDelta && applied.kind != EventKind::planDelta) {
            finish();
            ended = true;
        }
        switch (applied.kind) {
            case EventKind::assistantDelta:
                add(EntryKind::assistant, applied.text, true);
                break;
            case EventKind::planDelta:
                add(EntryKind::plan, applied.text, true);
                break;
            case EventKind::commandOutput:
                // Goes by the kind alone, so a tool note already held also keeps the command note
                // away.
                if (!holds([](const Entry& e) { return e.kind == EntryKind::command; }))
                    add(EntryKind::command, "Command activity was observed; raw output is not persisted.", false);
                break;
            case EventKind::toolStarted:
                // Goes by the phrase as well, so a command note does not keep the tool note away.
                if (!holds([](const Entry& e) {
                        return e.kind == EntryKind::command && e.text.find("Tool activity") != std::string::npos;
                    }))
                    add(EntryKind::command, "Tool activity started; arguments and payloads are not persisted.", false);
                break;
            case EventKind::toolCompleted:
                add(EntryKind::system, "Authoritative tool completion observed.", false);
                break;
            case EventKind::threadStarted:
                // Compares the optionals, so an absent id differs from any held one and equals an
                // absent one. The id is taken over in either case.
                if (applied.identifier != threadID) add(EntryKind::system, "Codex thread started or resumed.", false);
                threadID = applied.identifier;
                break;
            default:
                // A kind that the random sessions do not make fails the test here instead of being
                // folded as if it did nothing.
                FAIL() << "not generated";
        }
        while (entries.size() > 120) entries.erase(entries.begin());
        // Counted anew for each entry dropped. The loop below stops at one entry, so the last one
        // stays even when it alone is over the limit.
        const auto total = [&] {
            std::size_t sum = 0;
            for (const auto& e : entries) sum += graphemeCount(e.text);
            return sum;
        };
        while (total() > 64'000 && entries.size() >= 2) entries.erase(entries.begin());
    }

    // Settles the streamed entry: the pieces are redacted once more as a whole, this time with
    // nothing held back. It relies on the streamed entry being the last one, which holds because
    // trimming takes from the front and leaves at least one entry. With nothing streamed it only
    // resets the flags.
    void finish() {
        if (streamed) entries.back().text = graphemeSuffix(SecretRedactor().redact(*streamed).text, 24'000);
        streamed.reset();
        message.reset();
        ended = false;
    }
};

TEST(CodexAppServerTranscript, FoldingMatchesThePlainFoldOnRandomSessions) {
    // Parts that change their meaning when joined: halves of line ends, letters and marks, flags,
    // emoji with joiners, Hangul parts, a key, and the first two bytes of a three-byte character.
    const std::vector<std::string> fragments = {
        "a",
        "Hello ",
        "world. ",
        "\r",
        "\n",
        "\r\n",
        "e",
        "\xCC\x81",
        "\xC3\xA9",
        "\xF0\x9F\x87\xAB",
        "\xF0\x9F\x91\xA9",
        "\xE2\x80\x8D",
        "\xF0\x9F\x92\xBB",
        "\xE1\x84\x80",
        "\xE1\x85\xA1",
        "\xE4\xB8\xAD",
        "\xD8\x80",
        "1",
        secret,
        "token=abc ",
        "\xE4\xB8",
    };
    // A fixed seed, so that a failing session comes back on the next run. Another standard library
    // may draw other numbers from the same seed, as it is free in how it spreads them over a
    // range.
    std::mt19937 random(20260301);
    // Gives an index from 0 to size - 1, so size must be at least 1.
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    for (int session = 0; session < 4; ++session) {
        auto transcript = fresh();
        TranscriptTally tally;
        // Both folds start empty and get the same events; only the real one is given the tally.
        PlainTranscript plain;
        std::optional<std::string> plainThread;
        for (int step = 0; step < 160; ++step) {
            CodexAppServerEvent next = event(EventKind::assistantDelta, {}, {}, at(step));
            const auto roll = pick(100);
            // Of 100 rolls 55 are message pieces, 30 are plan pieces, 5 are completions, 3 are
            // tool starts, 3 are command outputs and 4 are thread starts.
            if (roll < 55 || roll >= 70) {
                next.kind = roll < 55 ? EventKind::assistantDelta : EventKind::planDelta;
                // Mostly up to 30 fragments, but up to 1,500 when the roll is a multiple of 7, so
                // that entries also grow towards their limits.
                const auto pieces = 1 + pick(roll % 7 == 0 ? 1500 : 30);
                for (std::size_t i = 0; i < pieces; ++i) next.text += fragments[pick(fragments.size())];
                // 9,000 to 12,999 letters more, which takes some pieces over the 12,000 characters
                // that a single delta may keep.
                if (roll % 11 == 0) next.text += std::string(9'000 + pick(4'000), 'q');
                // Some pieces say which of two messages they belong to.
                if (pick(4) == 0) next.identifier = "message-" + std::to_string(pick(2));
            } else if (roll < 60) {
                next.kind = EventKind::toolCompleted;
            } else if (roll < 63) {
                next.kind = EventKind::toolStarted;
            } else if (roll < 66) {
                next.kind = EventKind::commandOutput;
            } else {
                next.kind = EventKind::threadStarted;
                // Two ids only, so that a start often repeats the held thread and then must add no
                // line.
                next.identifier = "thread-" + std::to_string(pick(2));
            }
            transcript.apply(next, tally);
            plain.apply(next, plainThread);
            // Compared after every step, so a failure names the first event after which the folds
            // differ. An ASSERT, because the loop below reads both lists by index.
            ASSERT_EQ(transcript.entries.size(), plain.entries.size()) << "session " << session << " step " << step;
            for (std::size_t i = 0; i < plain.entries.size(); ++i) {
                ASSERT_EQ(transcript.entries[i].kind, plain.entries[i].kind) << "step " << step << " entry " << i;
                // Bytes that are no UTF-8 stay as they came in a stretch settled before any pattern ran over
                // it, where the redaction of the whole text turns them into U+FFFD: the texts read the same.
                if (transcript.entries[i].text != plain.entries[i].text) {
                    ASSERT_EQ(decodeUtf8Lossy(transcript.entries[i].text), decodeUtf8Lossy(plain.entries[i].text))
                        << "step " << step << " entry " << i;
                }
                // The dates show that merged pieces stayed with the right entry; ids are left out
                // because the plain fold makes none.
                ASSERT_EQ(transcript.entries[i].createdAt, plain.entries[i].createdAt);
            }
        }
    }
}

// ---- stored form and JSON -----------------------------------------------------------------------------

TEST(CodexAppServerTranscript, TheStoredFormHasNoEntriesAndOnlyAFingerprintOfTheError) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::threadStarted, {}, "thread-1"));
    transcript.apply(event(EventKind::assistantDelta, "working"));
    auto failed = event(EventKind::failed, "  Token " + secret + " was rejected\n", {}, at(9));
    failed.tokenUsage = TokenUsage::make(MetricAvailability::providerReported, 5, 1, 2, 0);
    failed.cost = CostObservation::make(MetricAvailability::providerReported, Decimal::fromInteger(1), "USD");
    transcript.apply(failed);
    // A copy from before the call, to show that making the stored form leaves the transcript
    // itself untouched.
    const auto before = transcript;

    const auto stored = transcript.structuralPersistenceCopy();
    EXPECT_EQ(transcript, before);
    EXPECT_TRUE(stored.entries.empty());
    // The fingerprint is taken of the message exactly as held, with its outer spaces, its line end
    // and the secret.
    const std::string expected = "failure-fingerprint:" + PromptPrivacy::fingerprint(*transcript.errorMessage);
    EXPECT_EQ(stored.errorMessage, expected);
    // The label has 20 characters and the fingerprint 64, so the length tells nothing about the
    // message.
    EXPECT_EQ(stored.errorMessage->size(), 84u);
    // With the two replaced fields put back, the whole must equal the original. So every other
    // field, usage and cost included, has to have been carried over.
    auto rest = stored;
    rest.entries = transcript.entries;
    rest.errorMessage = transcript.errorMessage;
    EXPECT_EQ(rest, transcript);

    // Absent stays absent; empty is fingerprinted; a stored form stays as it is, so saving a record read
    // back never changes it.
    EXPECT_FALSE(fresh().structuralPersistenceCopy().errorMessage);
    // Set directly, to show that a message that is present but empty still gets a fingerprint.
    auto empty = fresh();
    empty.errorMessage = "";
    EXPECT_EQ(empty.structuralPersistenceCopy().errorMessage, "failure-fingerprint:" + PromptPrivacy::fingerprint(""));
    EXPECT_EQ(stored.structuralPersistenceCopy(), stored);
}

TEST(CodexAppServerTranscript, JSONFormRoundTripsAndDecodesStrictly) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::processStarted, {}, {}, at(1)));
    transcript.apply(event(EventKind::threadStarted, {}, "thread-1"));
    transcript.apply(event(EventKind::turnStarted, {}, "turn-1"));
    auto asking = event(EventKind::needsInput, "Approve?", "item/commandExecution/requestApproval", at(2));
    asking.tokenUsage = TokenUsage::unavailable();
    asking.cost = CostObservation::unavailable();
    transcript.apply(asking);
    // Set by hand, because none of the events above ends the turn and the key would otherwise be
    // missing from the list checked below.
    transcript.completedAt = at(3);

    const auto encoded = json::encode(transcript);
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    // All twelve keys, in the order in which they are written.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "taskID", "threadID", "turnID", "pendingRequestMethod", "status",
                                              "entries", "startedAt", "completedAt", "errorMessage",
                                              "reportedTokenUsage", "reportedCost"}));
    EXPECT_EQ(encoded["status"], "needsInput");
    EXPECT_EQ(encoded["id"], transcript.id.text());
    EXPECT_EQ(
        json::dump(encoded["entries"][0]),
        "{\"id\":\"" + transcript.entries[0].id.text() +
            "\",\"kind\":\"system\",\"text\":\"Codex app-server started.\",\"createdAt\":\"2027-01-15T08:00:01Z\"}");
    EXPECT_EQ(json::decode<Transcript>(encoded), transcript);

    // A new session writes only the required keys.
    const auto minimal = json::encode(fresh());
    // The five keys that each transcript has; the absent optionals are left out and not written as
    // null.
    EXPECT_EQ(minimal.size(), 5u);
    EXPECT_EQ(json::decode<Transcript>(minimal).entries.size(), 0u);

    // Documents from before usage and cost decode with both absent; the required keys are required.
    auto older = encoded;
    older.erase("reportedTokenUsage");
    older.erase("reportedCost");
    const auto decodedOlder = json::decode<Transcript>(older);
    EXPECT_FALSE(decodedOlder.reportedTokenUsage || decodedOlder.reportedCost);
    // The same five keys that a new session writes: each of them missing must be an error and not
    // be filled with a default.
    for (const char* key : {"id", "taskID", "status", "entries", "startedAt"}) {
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<Transcript>(missing), JsonDecodeError) << key;
    }
    // The same strictness holds inside the list: one incomplete entry fails the whole document.
    for (const char* key : {"id", "kind", "text", "createdAt"}) {
        auto missing = encoded;
        missing["entries"][0].erase(key);
        EXPECT_THROW(json::decode<Transcript>(missing), JsonDecodeError) << key;
    }
    auto badStatus = encoded;
    // The names are matched by case, so a capital letter makes this an unknown status.
    badStatus["status"] = "Running";
    EXPECT_THROW(json::decode<Transcript>(badStatus), JsonDecodeError);
    auto badKind = encoded;
    // An unknown kind is an error and is not taken for one of the known ones.
    badKind["entries"][0]["kind"] = "tool";
    EXPECT_THROW(json::decode<Transcript>(badKind), JsonDecodeError);

    // Decoding takes the texts as written: no redaction, no cut.
    auto raw = encoded;
    // A secret and more than 24,000 characters, so both the redaction and the cut would show if
    // decoding did either.
    raw["entries"][0]["text"] = secret + std::string(30'000, 'r');
    EXPECT_EQ(json::decode<Transcript>(raw).entries[0].text, secret + std::string(30'000, 'r'));
}

}  // namespace
}  // namespace tolvarine
