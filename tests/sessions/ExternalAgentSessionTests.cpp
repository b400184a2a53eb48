// The persistent external agent session: its default transcript, the derived thread identity, binding and
// resumability, the cancel and interrupt transitions, the stored form and the JSON form.
#include "sessions/ExternalAgentSession.hpp"

#include "FixedClock.hpp"
#include "SessionPrinters.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace tolvarine;
using Status = CodexAppServerTranscriptStatus;

namespace {

const Date sessionCreated{std::chrono::seconds(1'800'000'000)};
// Two hours after creation, so a test can tell a time read from the clock from one passed in as an
// argument.
const Date sessionNow = sessionCreated + std::chrono::hours(2);

// Builds a session with no project, worktree, model binding or transcript, so that each default
// shows. Only the runtime identifier can be chosen. Both dates passed in are the creation time;
// the clock is there for whatever the session has to date by itself.
ExternalAgentSession plainSession(const Clock& clock, std::optional<std::string> runtimeSessionID = std::nullopt) {
    return ExternalAgentSession(Uuid::random(), Uuid::random(), std::nullopt, std::nullopt, "Implementer",
                                AgentRole::implementer, "/work/app", std::nullopt, std::move(runtimeSessionID),
                                std::nullopt, 1, sessionCreated, sessionCreated, clock);
}

// Builds one event as the session would receive it. The date is a required argument because apply
// uses the event's time and not a clock's. For a thread start the identifier carries the thread's
// identity.
CodexAppServerEvent sessionEvent(CodexAppServerEventKind kind, std::string text, Date at,
                                 std::optional<std::string> identifier = std::nullopt) {
    CodexAppServerEvent event;
    event.kind = kind;
    event.text = std::move(text);
    event.identifier = std::move(identifier);
    event.createdAt = at;
    return event;
}

}  // namespace

TEST(ExternalAgentSession, WithoutATranscriptStartsAnIdleOneOfItsTaskAtTheClocksTime) {
    test::FixedClock clock(sessionNow);
    const auto session = plainSession(clock);
    EXPECT_EQ(session.transcript.taskID, session.taskID);
    EXPECT_EQ(session.transcript.status, Status::idle);
    EXPECT_TRUE(session.transcript.entries.empty());
    // The new transcript takes its start from the clock, while the session's own creation date
    // below stays the one passed in.
    EXPECT_EQ(session.transcript.startedAt, sessionNow);
    EXPECT_FALSE(session.transcript.threadID);
    EXPECT_FALSE(session.transcript.errorMessage);
    EXPECT_EQ(session.runCount, 1);
    EXPECT_EQ(session.createdAt, sessionCreated);
    // Being idle is not enough to resume; there is no thread identity yet.
    EXPECT_FALSE(session.canResume());
}

TEST(ExternalAgentSession, ResumesOnlyWithAThreadIdentityAndNotWhileRunning) {
    test::FixedClock clock(sessionNow);
    // The identity is the runtime identifier if there is one, and otherwise the transcript's
    // thread. Presence decides and not content, so an empty runtime identifier still counts as an
    // identity and can be resumed. With an identity, only a running status prevents resuming.
    const struct {
        const char* name;
        std::optional<std::string> runtimeID;
        std::optional<std::string> threadID;
        Status status;
        std::optional<std::string> identity;
        bool canResume;
    } cases[] = {
        {"running with a thread", std::nullopt, "thread-1", Status::running, "thread-1", false},
        {"failed with a thread", std::nullopt, "thread-1", Status::failed, "thread-1", true},
        {"only an empty runtime id", "", std::nullopt, Status::completed, "", true},
        {"runtime id wins", "runtime-1", "thread-1", Status::needsInput, "runtime-1", true},
        {"no identity", std::nullopt, std::nullopt, Status::cancelled, std::nullopt, false},
        {"idle with a thread", std::nullopt, "thread-1", Status::idle, "thread-1", true},
    };
    for (const auto& c : cases) {
        auto session = plainSession(clock, c.runtimeID);
        // Set directly and not through events, so each row fixes the thread and status without the
        // side effects of apply.
        session.transcript.threadID = c.threadID;
        session.transcript.status = c.status;
        EXPECT_EQ(session.status(), c.status) << c.name;
        EXPECT_EQ(session.persistentThreadID(), c.identity) << c.name;
        EXPECT_EQ(session.canResume(), c.canResume) << c.name;
    }
}

TEST(ExternalAgentSession, FallsBackToTheLegacyCodexBindingOfItsRole) {
    test::FixedClock clock(sessionNow);
    auto session = plainSession(clock);
    EXPECT_EQ(session.effectiveModelBinding(), ResolvedModelBinding::legacyCodex(AgentRole::implementer));
    // Stops the test before the target is dereferenced on the next line.
    ASSERT_TRUE(session.effectiveModelBinding().target);
    EXPECT_EQ(session.effectiveModelBinding().target->id, "builtin:codex:runtime-default");

    // This binding has no target and still needs input, yet it must win over the fallback. The
    // legacy binding stands in only when the session has none at all, never to replace one that
    // cannot run.
    const auto locked = ResolvedModelBinding::make(AgentRole::reviewer, ModelBindingSource::taskOverride,
                                                   ModelBindingState::needsInput, std::nullopt, "missing-credential");
    session.modelBinding = locked;
    EXPECT_EQ(session.effectiveModelBinding(), locked);
}

TEST(ExternalAgentSession, ApplyTakesTheEventsOwnTimeEvenWhenEarlier) {
    test::FixedClock clock(sessionNow);
    auto session = plainSession(clock);
    // Puts the session's time ahead of the event, so the check below can tell taking the event's
    // time from keeping the later of the two.
    session.updatedAt = sessionNow;
    const Date earlier = sessionCreated - std::chrono::minutes(5);
    session.apply(sessionEvent(CodexAppServerEventKind::threadStarted, "", earlier, "thread-9"));
    EXPECT_EQ(session.updatedAt, earlier);
    // The plain session has no runtime identifier, so the thread started by the event becomes its
    // identity.
    EXPECT_EQ(session.persistentThreadID(), "thread-9");
}

TEST(ExternalAgentSession, MarkCancelledEndsTheTranscriptAtTheClocksTime) {
    test::FixedClock clock(sessionNow);
    auto session = plainSession(clock);
    // Starts from a running session that already has an error, to show that cancelling changes the
    // status and times but leaves that error in place.
    session.transcript.status = Status::running;
    session.transcript.errorMessage = "earlier error";
    session.markCancelled(clock);
    EXPECT_EQ(session.status(), Status::cancelled);
    EXPECT_EQ(session.transcript.completedAt, sessionNow);
    EXPECT_EQ(session.updatedAt, sessionNow);
    EXPECT_EQ(session.transcript.errorMessage, "earlier error");
    // Guards the call to back(), which is undefined on an empty list.
    ASSERT_FALSE(session.transcript.entries.empty());
    EXPECT_EQ(session.transcript.entries.back().text, "Codex app-server session cancelled locally.");
}

TEST(ExternalAgentSession, MarkInterruptedFailsTheSessionWithTheFullMessageAsItsLastEntry) {
    test::FixedClock clock(sessionNow);
    auto session = plainSession(clock);
    // Alternates between two kinds of event to give the transcript more than one entry; the
    // assertion below makes sure that it worked. The case of a transcript filled to its limit has
    // its own test.
    for (int index = 0; index < 120; ++index) {
        session.apply(
            sessionEvent(index % 2 == 0 ? CodexAppServerEventKind::assistantDelta : CodexAppServerEventKind::planDelta,
                         "line " + std::to_string(index), sessionCreated));
    }
    session.transcript.status = Status::running;
    // An open request must not outlive the interruption, or the session would still seem to wait
    // for an answer.
    session.transcript.pendingRequestMethod = "item/tool/requestUserInput";
    const auto entriesBefore = session.transcript.entries.size();
    ASSERT_GT(entriesBefore, 1u);

    // Moves the clock on, so the completion and update times below can only come from the clock as
    // it stands when markInterrupted runs.
    clock.set(sessionNow + std::chrono::minutes(1));
    session.markInterrupted(clock);
    // Pins the length of the message, so a change to its wording is noticed here. A stored
    // fingerprint of the message would change with it.
    EXPECT_EQ(ExternalAgentSession::interruptedMessage.size(), 103u);
    EXPECT_EQ(session.status(), Status::failed);
    EXPECT_EQ(session.transcript.errorMessage, std::string(ExternalAgentSession::interruptedMessage));
    EXPECT_FALSE(session.transcript.pendingRequestMethod);
    EXPECT_EQ(session.transcript.completedAt, sessionNow + std::chrono::minutes(1));
    EXPECT_EQ(session.updatedAt, sessionNow + std::chrono::minutes(1));
    EXPECT_LE(session.transcript.entries.size(), 120u);
    EXPECT_EQ(session.transcript.entries.back().kind, CodexAppServerTranscriptEntryKind::system);
    // The last entry must hold the whole message, not a shortened form.
    EXPECT_EQ(session.transcript.entries.back().text, ExternalAgentSession::interruptedMessage);
}

TEST(ExternalAgentSession, MarkInterruptedOnAFullTranscriptKeepsAtMost120Entries) {
    test::FixedClock clock(sessionNow);
    auto session = plainSession(clock);
    // Fills the transcript directly to exactly 120 entries, so the interruption message is the one
    // that goes over.
    for (int index = 0; index < 120; ++index) {
        CodexAppServerTranscriptEntry entry;
        entry.id = Uuid::random();
        entry.kind = CodexAppServerTranscriptEntryKind::assistant;
        entry.text = "entry " + std::to_string(index);
        entry.createdAt = sessionCreated;
        session.transcript.entries.push_back(entry);
    }
    session.markInterrupted(clock);
    ASSERT_EQ(session.transcript.entries.size(), 120u);
    // 120 entries and one message would make 121, so the oldest, "entry 0", gives way and "entry
    // 1" comes first.
    EXPECT_EQ(session.transcript.entries.front().text, "entry 1");
    EXPECT_EQ(session.transcript.entries.back().text, ExternalAgentSession::interruptedMessage);
}

TEST(ExternalAgentSession, StructuralCopyKeepsNoTranscriptTextAndFingerprintsTheError) {
    test::FixedClock clock(sessionNow);
    auto session = plainSession(clock, "runtime-1");
    session.apply(sessionEvent(CodexAppServerEventKind::threadStarted, "", sessionNow, "thread-1"));
    // This text stands for what a user must not find in the stored form; the search through the
    // JSON below looks for it.
    session.apply(sessionEvent(CodexAppServerEventKind::assistantDelta, "secret plan text", sessionNow));
    // Token usage is structure and not text, so the copy has to keep it.
    session.transcript.reportedTokenUsage = TokenUsage::make(MetricAvailability::providerReported, 10, 0, 5, 1);

    const auto clean = session.structuralPersistenceCopy();
    EXPECT_TRUE(clean.transcript.entries.empty());
    // No error means no fingerprint: the field stays absent and does not become the fingerprint of
    // an empty text.
    EXPECT_FALSE(clean.transcript.errorMessage);
    EXPECT_EQ(clean.transcript.status, session.transcript.status);
    EXPECT_EQ(clean.transcript.threadID, "thread-1");
    EXPECT_EQ(clean.transcript.reportedTokenUsage, session.transcript.reportedTokenUsage);
    // Clearing the entries by hand must give the same session. This covers the fields not checked
    // one by one above: with no error set, the copy changes nothing but the entries.
    auto withoutEntries = session;
    withoutEntries.transcript.entries.clear();
    EXPECT_EQ(clean, withoutEntries);

    // Now the session has an error, and its message would be stored as plain text if the copy did
    // not replace it.
    session.markInterrupted(clock);
    const auto stored = session.structuralPersistenceCopy();
    EXPECT_TRUE(stored.transcript.entries.empty());
    const std::string expected =
        "failure-fingerprint:" + PromptPrivacy::fingerprint(ExternalAgentSession::interruptedMessage);
    EXPECT_EQ(stored.transcript.errorMessage, expected);
    // The prefix has 20 characters and the fingerprint 64, which makes 84.
    EXPECT_EQ(expected.size(), 84u);
    // Searches the whole encoded form, so the text would be found in whatever field it had ended
    // up in.
    EXPECT_EQ(json::dump(json::encode(stored)).find("secret plan text"), std::string::npos);

    // Surrounding blanks do not change the fingerprint.
    auto padded = session;
    padded.transcript.errorMessage = "  \n" + std::string(ExternalAgentSession::interruptedMessage) + "\n ";
    EXPECT_EQ(padded.structuralPersistenceCopy().transcript.errorMessage, expected);
}

TEST(ExternalAgentSession, JSONFormRoundTripsWithOptionalKeysLeftOut) {
    test::FixedClock clock(sessionNow);
    auto session = plainSession(clock);
    const Json bare = json::encode(session);
    // An absent value leaves its key out altogether instead of writing null.
    for (const char* key : {"projectID", "worktreeID", "modelBinding", "runtimeSessionID"})
        EXPECT_FALSE(bare.contains(key)) << key;
    // Joins the keys in the order they are written. That order is part of the stored form being
    // tested, so a reordered field fails even though decoding would not mind.
    std::string keys;
    for (const auto& [key, value] : bare.items()) keys += key + " ";
    EXPECT_EQ(keys, "id taskID name role projectPath transcript runCount createdAt updatedAt ");
    EXPECT_EQ(json::decode<ExternalAgentSession>(bare), session);

    session.projectID = Uuid::random();
    session.worktreeID = Uuid::random();
    session.modelBinding = ResolvedModelBinding::legacyCodex(AgentRole::implementer);
    session.runtimeSessionID = "runtime-7";
    session.runCount = 4;
    const Json full = json::encode(session);
    // With all values present, the four optional keys appear at their fixed places between the
    // required ones and not at the end.
    keys.clear();
    for (const auto& [key, value] : full.items()) keys += key + " ";
    EXPECT_EQ(keys,
              "id taskID projectID worktreeID name role projectPath modelBinding runtimeSessionID transcript runCount "
              "createdAt updatedAt ");
    EXPECT_EQ(full["role"], "implementer");
    EXPECT_EQ(json::decode<ExternalAgentSession>(full), session);

    // Reading is more lenient than writing: a null for an optional key is taken as absent,
    // although encode never writes one.
    auto nulls = full;
    for (const char* key : {"projectID", "worktreeID", "modelBinding", "runtimeSessionID"}) nulls[key] = nullptr;
    const auto decoded = json::decode<ExternalAgentSession>(nulls);
    EXPECT_FALSE(decoded.projectID);
    EXPECT_FALSE(decoded.worktreeID);
    EXPECT_FALSE(decoded.modelBinding);
    EXPECT_FALSE(decoded.runtimeSessionID);
}

TEST(ExternalAgentSession, RefusesAStoredFormMissingARequiredKeyOrHoldingABadValue) {
    test::FixedClock clock(sessionNow);
    const Json stored = json::encode(plainSession(clock));
    for (const char* key :
         {"id", "taskID", "name", "role", "projectPath", "transcript", "runCount", "createdAt", "updatedAt"}) {
        // Starts from a complete form each time, so exactly one key is gone and the refusal can be
        // tied to it.
        auto missing = stored;
        missing.erase(key);
        EXPECT_THROW(json::decode<ExternalAgentSession>(missing), JsonDecodeError) << key;
    }
    const struct {
        const char* key;
        Json value;
        // A null here means that the refusal is required but its wording is not checked.
        const char* error;
    } cases[] = {
        {"role", "Implementer", "role: unknown AgentRole \"Implementer\""},
        {"runCount", 1.5, "runCount: expected an integer"},
        // Outside the 64-bit range or not finite: refused, never converted to a wrapped or clamped count.
        {"runCount", 1e19, "runCount: integer out of range"},
        {"runCount", -1e19, "runCount: integer out of range"},
        {"runCount", std::numeric_limits<double>::infinity(), "runCount: integer out of range"},
        {"runCount", std::numeric_limits<double>::quiet_NaN(), "runCount: expected an integer"},
        {"runCount", Json(18446744073709551615ULL), "runCount: integer out of range"},
        {"runCount", "3", "runCount: expected an integer"},
        {"createdAt", "2027-01-15T08:00:00.5Z", nullptr},
    };
    for (const auto& c : cases) {
        auto changed = stored;
        changed[c.key] = c.value;
        try {
            json::decode<ExternalAgentSession>(changed);
            // Records the failure and goes on, so one wrongly accepted value does not hide the
            // rows after it.
            ADD_FAILURE() << c.key << " " << c.value.dump() << " was accepted";
        } catch (const JsonDecodeError& error) {
            if (c.error != nullptr) {
                EXPECT_EQ(std::string(error.what()), c.error);
            }
        }
    }
}

TEST(ExternalAgentSession, ARelaunchFillsTheBindingAndInterruptsOnlyIdleAndRunningSessions) {
    test::FixedClock clock(sessionNow);
    for (auto status : allCases<Status>()) {
        // Has a runtime identifier but no model binding, so there is something to fill in for
        // every status.
        auto session = plainSession(clock, "runtime-1");
        session.transcript.status = status;
        const bool unfinished = status == Status::idle || status == Status::running;
        // The result says whether anything changed. It is true here even for a finished session,
        // because its binding was filled in; a caller can use that to decide whether to save.
        EXPECT_TRUE(session.restoreAfterRelaunch(clock)) << enumName(status);
        EXPECT_EQ(session.modelBinding, ResolvedModelBinding::legacyCodex(AgentRole::implementer));
        // Idle and running sessions become failed and get an error message. All others keep their
        // status and gain no error.
        EXPECT_EQ(session.status(), unfinished ? Status::failed : status) << enumName(status);
        EXPECT_EQ(session.transcript.errorMessage.has_value(), unfinished) << enumName(status);
        // After a relaunch no session is left running and each has an identity, so all of them can
        // be resumed.
        EXPECT_TRUE(session.canResume()) << enumName(status);

        // Once restored, a second start changes nothing more.
        auto again = session;
        EXPECT_FALSE(again.restoreAfterRelaunch(clock)) << enumName(status);
        EXPECT_EQ(again, session);
    }
}
