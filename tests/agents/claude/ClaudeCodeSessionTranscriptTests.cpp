/*
 * Checks how a session transcript is built by folding events into it one at a time. Each event can
 * change the status, times, session id and usage, and can add or extend an entry; redaction and
 * size limits act on the entries as they grow. The tests build events and transcripts with the
 * helpers at the top, apply them in the order a turn would produce them, and read the public
 * fields. Later tests cover ending a turn from outside, matching a project folder, the reduced
 * copy for storage, and JSON. A tally may be passed along with the changes, and must not alter the
 * result.
 */
#include "claude/ClaudeCodeSessionTranscript.hpp"

#include "RepeatedText.hpp"
#include "StreamedSecrets.hpp"
#include "TemporaryDirectory.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using EventKind = ClaudeCodeSessionEventKind;
using EntryKind = ClaudeCodeSessionTranscriptEntryKind;
using Status = ClaudeCodeSessionStatus;
using Transcript = ClaudeCodeSessionTranscript;
using Entry = ClaudeCodeSessionTranscriptEntry;

// Written in lower case, the form a transcript holds; the resume cases also send this same id in
// upper case and expect this spelling back.
const std::string sessionX = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string sessionY = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// Times are small offsets from one fixed base. Transcripts are created at at(0) and events happen
// at at(1) unless a test says otherwise, so a time that was not updated shows up in a comparison.
Date at(std::int64_t seconds) {
    return Date(std::chrono::seconds(1'800'000'000 + seconds));
}

// Leaves cost, duration, token usage and denials empty; a test that needs them sets them on the
// returned event.
ClaudeCodeSessionEvent event(EventKind kind, std::string text = {}, std::optional<std::string> sessionID = {},
                             Date createdAt = at(1)) {
    return ClaudeCodeSessionEvent{kind, std::move(text), std::move(sessionID), {}, {}, {}, createdAt};
}

// An idle transcript with no session, no entries and a run count of zero. Its ids are random, so
// two calls never compare equal as a whole; a test that compares two transcripts must copy one.
Transcript fresh(std::string_view project = "/home/dev/uploader") {
    return Transcript(Uuid::random(), Uuid::random(), project, std::nullopt, ClaudeCodePermissionMode::acceptEdits,
                      Status::idle, {}, 0, std::nullopt, std::nullopt, std::nullopt, at(0), at(0), std::nullopt,
                      std::nullopt);
}

// Builds an entry to place in a transcript directly, past the limits that apply enforces on
// incoming text.
Entry entry(EntryKind kind, std::string text) {
    return Entry{Uuid::random(), kind, std::move(text), at(0)};
}

// Reduces the entries to their texts, in order, because their random ids would defeat a direct
// comparison with expected entries.
std::vector<std::string> texts(const Transcript& transcript) {
    std::vector<std::string> out;
    for (const auto& held : transcript.entries) out.push_back(held.text);
    return out;
}

using test::repeated;

TEST(ClaudeCodeSessionTranscriptTests, TheConstructorStandardizesTheProjectPath) {
    // The "." and ".." parts and the trailing slash are all resolved, so different spellings of
    // one folder are held as the same path.
    EXPECT_EQ(fresh("/home/dev/./uploader/../uploader/").projectPath, "/home/dev/uploader");
}

TEST(ClaudeCodeSessionTranscriptTests, EachKindSetsItsFieldsAndAddsItsEntry) {
    // The expected result of one event on a fresh transcript. An empty line means that the event
    // must add no entry.
    struct Case {
        ClaudeCodeSessionEvent event;
        Status status;
        std::optional<std::pair<EntryKind, std::string>> line;
    };
    // Several kinds ignore the text of their event and write a fixed note. Tool activity, retries
    // and failures use the event's text and fall back to a fixed note when it is empty, and a
    // failure's text is redacted first.
    const std::vector<Case> cases = {
        {event(EventKind::processStarted, "ignored"),
         Status::running,
         {{EntryKind::system, "Claude Code streaming process started."}}},
        {event(EventKind::sessionStarted, "ignored"),
         Status::idle,
         {{EntryKind::system, "Claude Code session identity confirmed."}}},
        {event(EventKind::assistantDelta, "Looking at the test."),
         Status::idle,
         {{EntryKind::assistant, "Looking at the test."}}},
        {event(EventKind::assistantDelta), Status::idle, std::nullopt},
        {event(EventKind::toolActivity, "Claude Code invoked Bash; raw tool input and output are not persisted."),
         Status::idle,
         {{EntryKind::tool, "Claude Code invoked Bash; raw tool input and output are not persisted."}}},
        {event(EventKind::toolActivity),
         Status::idle,
         {{EntryKind::tool, "Claude Code tool activity observed; raw input and output are not persisted."}}},
        {event(EventKind::retrying, "Claude Code is retrying an API request (attempt 2)."),
         Status::idle,
         {{EntryKind::system, "Claude Code is retrying an API request (attempt 2)."}}},
        {event(EventKind::retrying), Status::idle, {{EntryKind::system, "Claude Code is retrying an API request."}}},
        {event(EventKind::completed, "ignored"),
         Status::completed,
         {{EntryKind::system, "Claude Code turn completed."}}},
        {event(EventKind::failed, "Claude Code reported a terminal error. password=hunter22"),
         Status::failed,
         {{EntryKind::system, "Claude Code reported a terminal error. [REDACTED]"}}},
        {event(EventKind::failed), Status::failed, {{EntryKind::system, "Claude Code turn failed."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(enumString(c.event.kind) + " \"" + c.event.text + "\"");
        // Each case gets its own transcript, so the status and run count come from that single
        // event.
        auto transcript = fresh();
        transcript.apply(c.event);
        EXPECT_EQ(transcript.status, c.status);
        EXPECT_EQ(transcript.updatedAt, at(1));
        // A turn is counted when its process starts, not when it ends, so a completed event by
        // itself leaves the count at zero.
        EXPECT_EQ(transcript.runCount, c.event.kind == EventKind::processStarted ? 1 : 0);
        const bool ends = c.status == Status::completed || c.status == Status::failed;
        EXPECT_EQ(transcript.completedAt, ends ? std::optional(at(1)) : std::nullopt);
        if (c.status == Status::failed) {
            // A failure without text shows the fallback note as its entry, but its errorMessage is
            // an empty string: present, so that the failure is recorded, yet without the note's
            // words.
            EXPECT_EQ(transcript.errorMessage, c.line->second == "Claude Code turn failed." ? "" : c.line->second);
        } else {
            EXPECT_EQ(transcript.errorMessage, std::nullopt);
        }
        // An empty delta still moves updatedAt, as checked above, but must not open an empty
        // assistant entry.
        if (!c.line) {
            EXPECT_TRUE(transcript.entries.empty());
            continue;
        }
        ASSERT_EQ(transcript.entries.size(), 1u);
        EXPECT_EQ(transcript.entries[0].kind, c.line->first);
        EXPECT_EQ(transcript.entries[0].text, c.line->second);
        EXPECT_EQ(transcript.entries[0].createdAt, at(1));
    }
}

TEST(ClaudeCodeSessionTranscriptTests, EveryTurnStartsWithItsOwnNoteAndClearsTheLastEnd) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::processStarted));
    transcript.apply(event(EventKind::assistantDelta, "First answer."));
    transcript.apply(event(EventKind::failed, "boom", std::nullopt, at(2)));
    // Both fields must be set here, or the check after the second start could not show that the
    // start cleared them.
    ASSERT_TRUE(transcript.errorMessage && transcript.completedAt);
    // The second start raises the run count from 1 to 2, and the new count picks the "resumed for
    // turn 2" note instead of the first-start note.
    transcript.apply(event(EventKind::processStarted, {}, std::nullopt, at(3)));
    transcript.apply(event(EventKind::assistantDelta, "Second answer.", std::nullopt, at(4)));
    EXPECT_EQ(texts(transcript),
              (std::vector<std::string>{"Claude Code streaming process started.", "First answer.", "boom",
                                        "Claude Code session resumed for turn 2.", "Second answer."}));
    EXPECT_EQ(transcript.runCount, 2);
    EXPECT_EQ(transcript.status, Status::running);
    EXPECT_FALSE(transcript.errorMessage || transcript.completedAt);
    // startedAt belongs to the session and stays at its creation time; a new turn moves updatedAt
    // alone.
    EXPECT_EQ(transcript.startedAt, at(0));
    EXPECT_EQ(transcript.updatedAt, at(4));

    // A count read from a stored document never overflows.
    transcript.runCount = std::numeric_limits<std::int64_t>::max();
    // The count stays at its maximum. Adding one to it would be signed overflow, which is
    // undefined behaviour in C++.
    transcript.apply(event(EventKind::processStarted));
    EXPECT_EQ(transcript.runCount, std::numeric_limits<std::int64_t>::max());
}

TEST(ClaudeCodeSessionTranscriptTests, DeltasMergeUntilAnotherKindComesBetween) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::assistantDelta, "Reading "));
    transcript.apply(event(EventKind::assistantDelta, "the test"));
    // Arrives at at(5), but the merged entry keeps the time of its first piece, at(1).
    transcript.apply(event(EventKind::assistantDelta, ".", std::nullopt, at(5)));
    transcript.apply(event(EventKind::toolActivity,
                           "Claude Code invoked Read; raw tool input and output are not "
                           "persisted."));
    // The tool entry is now the last one, so this delta opens a third entry instead of reaching
    // back to the first.
    transcript.apply(event(EventKind::assistantDelta, "Found it."));
    ASSERT_EQ(transcript.entries.size(), 3u);
    EXPECT_EQ(transcript.entries[0].text, "Reading the test.");
    EXPECT_EQ(transcript.entries[0].createdAt, at(1));
    EXPECT_EQ(transcript.entries[2].text, "Found it.");
}

TEST(ClaudeCodeSessionTranscriptTests, AMergedEntryIsRedactedWholeAndKeepsItsEnd) {
    auto transcript = fresh();
    // Neither piece is a key by itself; joined, they are.
    transcript.apply(event(EventKind::assistantDelta, "export OPENAI=sk-abcdefghij"));
    transcript.apply(event(EventKind::assistantDelta, "klmnopqrstuvwxyz0123 done"));
    // Redaction has to run on the joined text; redacting each delta alone would let both halves of
    // the key through.
    EXPECT_EQ(texts(transcript), std::vector<std::string>{"export OPENAI=[REDACTED] done"});

    // An "e" followed by a combining acute accent: three bytes and two code points, but one
    // visible character. It tells a limit counted in visible characters from one counted in bytes
    // or code points, and shows that a cut does not part the accent from its letter.
    const std::string decomposedE = "e\xCC\x81";
    auto merged = fresh();
    merged.apply(event(EventKind::assistantDelta, repeated(decomposedE, 12'000)));
    merged.apply(event(EventKind::assistantDelta, repeated("a", 12'000)));
    merged.apply(event(EventKind::assistantDelta, "tail"));
    ASSERT_EQ(merged.entries.size(), 1u);
    // The three pieces make 12,000 + 12,000 + 4 = 24,004 characters. The merged limit is 24,000,
    // so the four oldest go and 11,996 accented letters remain.
    EXPECT_EQ(merged.entries[0].text, repeated(decomposedE, 11'996) + repeated("a", 12'000) + "tail");

    // A secret in the kept end is redacted in what is kept.
    merged.apply(event(EventKind::assistantDelta, " token=abc"));
    // The replacement is one character longer than "token=abc", 10 against 9, so the limit has to
    // hold for the text after redaction too. The excess comes off the front, and the newest words
    // stay.
    EXPECT_EQ(graphemeCount(merged.entries[0].text), 24'000u);
    EXPECT_TRUE(merged.entries[0].text.ends_with("tail [REDACTED]"));

    auto single = fresh();
    single.apply(event(EventKind::processStarted));
    single.apply(event(EventKind::assistantDelta, repeated(decomposedE, 13'000)));
    // A single delta has its own lower limit of 12,000 characters, so 13,000 are cut before any
    // merging. Entry 0 is the note of the process start.
    EXPECT_EQ(single.entries[1].text, repeated(decomposedE, 12'000));
}

// A model streams a key a few characters at a time: no entry shows any of it at any moment, and the
// next delta never joins a "[REDACTED]" that hid only the key's beginning.
TEST(ClaudeCodeSessionTranscriptTests, AStreamedSecretIsNeverShownAndTheEntryEndsAsTheWholeRedaction) {
    const test::StreamedSecrets secrets;
    auto transcript = fresh();
    TranscriptTally tally;
    transcript.apply(event(EventKind::processStarted), tally);
    for (const auto& piece : test::StreamedSecrets::pieces(secrets.message)) {
        // The same tally goes with each change, as the transcript and its tally have to advance
        // together.
        transcript.apply(event(EventKind::assistantDelta, piece), tally);
        // Looks at the entries after each piece, not just at the end, because a reader may see the
        // transcript at any moment of the stream.
        for (const auto& held : transcript.entries) ASSERT_FALSE(secrets.shows(held.text)) << held.text;
    }
    transcript.apply(event(EventKind::completed), tally);
    // The start note, one assistant entry for all the pieces, and the completion note: hiding the
    // secrets must not split the answer.
    ASSERT_EQ(transcript.entries.size(), 3u);
    // After the last event the entry must equal a redaction of the whole message in one go, so
    // nothing held back during streaming is lost.
    EXPECT_EQ(transcript.entries[1].text, SecretRedactor().redact(secrets.message).text);
    EXPECT_FALSE(secrets.shows(json::dump(json::encode(transcript))));
}

TEST(ClaudeCodeSessionTranscriptTests, LimitsDropTheOldestEntries) {
    auto transcript = fresh();
    // One more than the 120 entries a transcript keeps, so "retry 0" is dropped and "retry 1"
    // becomes the oldest.
    for (int i = 0; i < 121; ++i) transcript.apply(event(EventKind::retrying, "retry " + std::to_string(i)));
    ASSERT_EQ(transcript.entries.size(), 120u);
    EXPECT_EQ(transcript.entries.front().text, "retry 1");

    auto large = fresh();
    // Here the total length decides, not the count: seven entries of 10,000 characters make
    // 70,000, which is too much, while six make 60,000 and stay.
    for (int i = 0; i < 7; ++i) {
        large.apply(event(EventKind::toolActivity, repeated(std::to_string(i), 10'000)));
    }
    EXPECT_EQ(large.entries.size(), 6u);
    EXPECT_EQ(large.entries.front().text, repeated("1", 10'000));

    // A single entry stays, however long.
    auto one = fresh();
    // Set directly, because apply would cut a text of this length. The entry alone is over the
    // total limit, and dropping the oldest must stop before the transcript is empty.
    one.entries = {entry(EntryKind::assistant, repeated("x", 70'000))};
    one.apply(event(EventKind::assistantDelta, "y"));
    EXPECT_EQ(one.entries.size(), 1u);
}

TEST(ClaudeCodeSessionTranscriptTests, UsageCostAndDurationKeepTheLatestReported) {
    auto transcript = fresh();
    auto completed = event(EventKind::completed);
    completed.totalCostUSD = 0.5;
    completed.durationMilliseconds = 1200;
    completed.tokenUsage = TokenUsage::make(MetricAvailability::providerReported, 10, 2, 5, std::nullopt);
    transcript.apply(completed);

    // The failed event brings a cost and a duration of its own, yet the figures from the completed
    // event stay.
    auto failed = event(EventKind::failed, "boom");
    failed.totalCostUSD = 9.0;
    failed.durationMilliseconds = 9;
    transcript.apply(failed);
    auto unreportable = event(EventKind::completed);
    // An infinite cost is not taken over, and JSON has no number for it. This event has no
    // duration or usage either, and absent values do not erase the earlier ones.
    unreportable.totalCostUSD = std::numeric_limits<double>::infinity();
    transcript.apply(unreportable);

    EXPECT_EQ(transcript.totalCostUSD, 0.5);
    EXPECT_EQ(transcript.durationMilliseconds, 1200);
    EXPECT_EQ(transcript.reportedTokenUsage, completed.tokenUsage);
}

TEST(ClaudeCodeSessionTranscriptTests, OnlyTheProgramsInitLineMakesASessionResumable) {
    // The start event already carries an id, the one chosen for the run, before the program has
    // confirmed anything.
    const auto running = event(EventKind::processStarted, {}, sessionX);
    struct Case {
        std::string name;
        std::vector<ClaudeCodeSessionEvent> events;
        std::optional<std::string> sessionID;
        bool canResume;
    };
    // Two ids matter: the one held, which follows the latest valid id in an event, and the one
    // confirmed, which comes from sessionStarted. A session can be resumed when the two are equal
    // and no turn is running. For example, confirming sessionX and then completing with sessionY
    // leaves sessionY held but unconfirmed, so the answer is no.
    const std::vector<Case> cases = {
        {"the runner's id while the turn runs", {running}, sessionX, false},
        {"a turn that ended before the program spoke",
         {running, event(EventKind::failed, "Claude Code exited without a terminal result event.", sessionX)},
         sessionX,
         false},
        {"a turn whose program confirmed the id",
         {running, event(EventKind::sessionStarted, {}, sessionX), event(EventKind::completed, {}, sessionX)},
         sessionX,
         true},
        {"an upper-case id from the program",
         {running, event(EventKind::sessionStarted, {}, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
          event(EventKind::completed)},
         sessionX,
         true},
        {"an id that is not a UUID leaves the held one",
         {running, event(EventKind::sessionStarted, {}, sessionX), event(EventKind::completed, {}, "session-2")},
         sessionX,
         true},
        {"a resumed turn that fails early keeps the confirmed session",
         {running, event(EventKind::sessionStarted, {}, sessionX), event(EventKind::completed),
          event(EventKind::processStarted, {}, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
          event(EventKind::failed, "Claude Code exited without a terminal result event.", sessionX)},
         sessionX,
         true},
        {"a new session the program has not confirmed",
         {running, event(EventKind::sessionStarted, {}, sessionX), event(EventKind::completed),
          event(EventKind::processStarted, {}, sessionY), event(EventKind::failed, {}, sessionY)},
         sessionY,
         false},
        {"a result without an init line",
         {running, event(EventKind::assistantDelta, "Hi", sessionX), event(EventKind::completed, {}, sessionX)},
         sessionX,
         false},
        {"a program that names another session in its result",
         {running, event(EventKind::sessionStarted, {}, sessionX), event(EventKind::completed, {}, sessionY)},
         sessionY,
         false},
        {"a failed result with another session's id",
         {running, event(EventKind::sessionStarted, {}, sessionX), event(EventKind::failed, {}, sessionY)},
         sessionY,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transcript = fresh();
        // The order of the events matters, since a confirmation counts for the id held when the
        // turn ends.
        for (const auto& applied : c.events) transcript.apply(applied);
        EXPECT_EQ(transcript.sessionID, c.sessionID);
        EXPECT_EQ(transcript.canResume(), c.canResume);
    }

    auto confirmed = fresh();
    for (const auto& applied : {running, event(EventKind::sessionStarted, {}, sessionX)}) confirmed.apply(applied);
    EXPECT_FALSE(confirmed.canResume());  // still running
    // Cancelling ends the running turn without touching the confirmed id, so the session becomes
    // resumable; marking it interrupted next keeps it so.
    confirmed.markCancelled(at(9));
    EXPECT_TRUE(confirmed.canResume());
    confirmed.markInterrupted(at(10));
    EXPECT_TRUE(confirmed.canResume());

    // A stored transcript from before confirmation was recorded decodes, and cannot be resumed.
    auto stored = json::encode(confirmed);
    // Removes the key to imitate the older form. Its absence must read as "not confirmed" and not
    // as a decoding error.
    stored.erase("confirmedSessionID");
    EXPECT_FALSE(json::decode<Transcript>(stored).canResume());
}

TEST(ClaudeCodeSessionTranscriptTests, MarksEndTheTurnWithTheirOwnNotes) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::processStarted));
    transcript.apply(event(EventKind::failed, "boom"));
    // Cancelling after a failure replaces the outcome: the "boom" message is cleared and the end
    // time moves to at(7).
    transcript.markCancelled(at(7));
    EXPECT_EQ(transcript.status, Status::cancelled);
    EXPECT_EQ(transcript.errorMessage, std::nullopt);
    EXPECT_EQ(transcript.completedAt, at(7));
    EXPECT_EQ(transcript.updatedAt, at(7));
    EXPECT_EQ(texts(transcript).back(), "Claude Code session cancelled locally.");

    // An interruption counts as a failure, so unlike a cancel it sets an error message, with the
    // same words as its note.
    transcript.markInterrupted(at(8));
    EXPECT_EQ(transcript.status, Status::failed);
    EXPECT_EQ(transcript.errorMessage, "The prior Claude Code process ended before this app launch.");
    EXPECT_EQ(transcript.completedAt, at(8));
    EXPECT_EQ(texts(transcript).back(), "The prior Claude Code process ended before this app launch.");
    EXPECT_EQ(transcript.entries.back().createdAt, at(8));
}

TEST(ClaudeCodeSessionTranscriptTests, ATurnWithRefusedToolRequestsSaysHowManyAndWhichTools) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::processStarted));
    auto completed = event(EventKind::completed, "Claude Code turn completed.");
    // Three requests from two tools. The note counts requests but names each tool once, in order
    // of first appearance, and leaves out the details such as the command.
    completed.permissionDenials = {{"Bash", "t1", "rm -rf build"}, {"Write", "t2", "/p/a"}, {"Bash", "t3", "ls"}};
    transcript.apply(completed);
    EXPECT_EQ(transcript.status, Status::completed);
    const auto lines = texts(transcript);
    ASSERT_GE(lines.size(), 2u);
    // The refusal note goes in before the closing note, so the end of the turn remains the last
    // entry.
    EXPECT_EQ(lines[lines.size() - 2], "Claude Code refused 3 tool requests: Bash, Write.");
    EXPECT_EQ(lines.back(), "Claude Code turn completed.");

    auto failed = event(EventKind::failed, "boom");
    failed.permissionDenials = {{"Bash", std::nullopt, std::nullopt}};
    transcript.apply(failed);
    // A failed turn reports its refusals too, and a count of one takes the singular "request".
    EXPECT_EQ(texts(transcript)[texts(transcript).size() - 2], "Claude Code refused 1 tool request: Bash.");
}

TEST(ClaudeCodeSessionTranscriptTests, MatchesItsProjectThroughSymbolicLinks) {
    test::TemporaryDirectory temp;
    fs::create_directories(temp.path() / "real/project");
    // Gives the same project folder a second path, through the link, with a spelling that shares
    // no suffix change beyond "link" for "real".
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
    const auto transcript = fresh(temp.string() + "/link/project");
    EXPECT_TRUE(transcript.matchesProject(temp.path() / "real/project"));
    EXPECT_TRUE(transcript.matchesProject(temp.path() / "real/./project/"));
    // The parent folder exists and contains the project, but matching asks for the same folder,
    // not for one inside the other.
    EXPECT_FALSE(transcript.matchesProject(temp.path() / "real"));
}

TEST(ClaudeCodeSessionTranscriptTests, TheStoredFormHasNoEntriesAndOnlyAFingerprintOfTheError) {
    auto transcript = fresh();
    transcript.apply(event(EventKind::processStarted, {}, sessionX));
    transcript.apply(event(EventKind::sessionStarted, {}, sessionX));
    transcript.apply(event(EventKind::assistantDelta, "private answer"));
    auto copy = transcript.structuralPersistenceCopy();
    EXPECT_TRUE(copy.entries.empty());
    EXPECT_EQ(copy.errorMessage, std::nullopt);
    // With the entries put back, the copy must equal the original, which shows that the entries
    // were all it lost while there was no error.
    copy.entries = transcript.entries;
    EXPECT_EQ(copy, transcript);

    transcript.apply(event(EventKind::failed, "Claude Code reported a terminal error. quota"));
    copy = transcript.structuralPersistenceCopy();
    // The error text may hold private words, so the copy stores a prefix and a fingerprint of the
    // text in its place.
    EXPECT_EQ(copy.errorMessage,
              "failure-fingerprint:" + PromptPrivacy::fingerprint("Claude Code reported a terminal error. quota"));
    // The confirmed id survives in the copy, as a stored session would otherwise lose its proof
    // that it can be resumed.
    EXPECT_EQ(copy.confirmedSessionID, sessionX);
    // The copy of a stored transcript is that transcript: its fingerprint is not fingerprinted again.
    EXPECT_EQ(copy.structuralPersistenceCopy(), copy);
    // Saving may happen many times over, so repeated copies must also leave the value unchanged.
    EXPECT_EQ(copy.structuralPersistenceCopy().structuralPersistenceCopy(), copy);
}

TEST(ClaudeCodeSessionTranscriptTests, JsonKeepsTheFieldsAndLeavesAbsentOnesOut) {
    auto transcript = fresh();
    const auto bare = json::encode(transcript);
    std::vector<std::string> keys;
    for (auto it = bare.begin(); it != bare.end(); ++it) keys.push_back(it.key());
    // The empty entries array and the zero run count are written, because decoding requires those
    // keys. Absent optional values such as the session id leave no key at all.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "taskID", "projectPath", "permissionMode", "status", "entries",
                                              "runCount", "startedAt", "updatedAt"}));
    EXPECT_EQ(json::decode<Transcript>(bare), transcript);

    transcript.apply(event(EventKind::processStarted, {}, sessionX));
    transcript.apply(event(EventKind::sessionStarted, {}, sessionX));
    auto completed = event(EventKind::completed);
    completed.totalCostUSD = 0.25;
    completed.durationMilliseconds = 800;
    // The gap between the two counts checks that a missing count comes back as missing and not as
    // zero.
    completed.tokenUsage = TokenUsage::make(MetricAvailability::providerReported, 1, std::nullopt, 2, std::nullopt);
    transcript.apply(completed);
    // Set by hand on a completed transcript, to check that decoding returns the stored message as
    // it is, whatever the status.
    transcript.errorMessage = "kept as written";
    EXPECT_EQ(json::decode<Transcript>(json::encode(transcript)), transcript);

    // A document without one of these keys is refused as a whole instead of being filled with
    // defaults.
    for (const auto* key : {"id", "projectPath", "entries", "runCount", "updatedAt"}) {
        auto missing = json::encode(transcript);
        missing.erase(key);
        EXPECT_THROW(json::decode<Transcript>(missing), JsonDecodeError) << key;
    }
    auto wrongMode = json::encode(transcript);
    // A permission mode that the transcript does not know is an error too, not a reason to pick
    // another mode.
    wrongMode["permissionMode"] = "default";
    EXPECT_THROW(json::decode<Transcript>(wrongMode), JsonDecodeError);
}

TEST(ClaudeCodeSessionTranscriptTests, ATallyKeptBesideTheTranscriptFoldsTheSame) {
    std::vector<ClaudeCodeSessionEvent> events{event(EventKind::processStarted, {}, sessionX)};
    // Tool events at each seventh step break the runs of deltas, and accented letters mix with
    // plain text. The texts add up to about 139,000 characters, well past the total that dropped
    // entries above, so the tally is also tested while old entries are being removed.
    for (int i = 0; i < 200; ++i) {
        events.push_back(event(i % 7 == 0 ? EventKind::toolActivity : EventKind::assistantDelta,
                               repeated(i % 3 == 0 ? "e\xCC\x81" : "ab ", 100 + 2 * i)));
    }
    events.push_back(event(EventKind::completed));
    auto plain = fresh();
    // A copy and not a second fresh(), whose random ids would make the final comparison fail.
    auto tallied = plain;
    TranscriptTally tally;
    for (const auto& applied : events) {
        plain.apply(applied);
        tallied.apply(applied, tally);
    }
    // Marks add an entry as well, so they take the tally just as apply does.
    tallied.markCancelled(at(9), tally);
    plain.markCancelled(at(9));
    // Entry ids are random: compare everything else.
    ASSERT_EQ(texts(tallied), texts(plain));
    tallied.entries = plain.entries;
    EXPECT_EQ(tallied, plain);
}

}  // namespace
}  // namespace tolvarine
