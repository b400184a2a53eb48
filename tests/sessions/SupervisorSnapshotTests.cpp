// The supervisor records: the queue item's trimming, fingerprint and transitions, the standardised paths of
// checkpoints and snapshots, the strict JSON form, and the rebuild from live sessions and queues.
#include "sessions/SupervisorSnapshot.hpp"

#include "FixedClock.hpp"
#include "SessionPrinters.hpp"
#include "context/PromptPrivacy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace tolvarine;
using LifecycleState = SupervisorLifecycleState;
using ItemState = SupervisorQueueItemState;
using SessionStatus = CodexAppServerTranscriptStatus;

namespace {

// Builds supervisor records from fixed dates, changes a few fields at a time and compares single
// fields or whole records. The three helpers supply a queue item, a filled snapshot and a live
// session with a chosen transcript status. The constructors normalise text and paths, while the
// JSON decoder takes stored values as they are, and the tests hold both sides of that split. The
// last two tests feed sessions and items to SupervisorSnapshot::rebuilt and check what it carries
// over and which state it derives. Dates start from this whole second, so storage loses nothing
// unless a test adds a fraction.
const Date snapshotEpoch{std::chrono::seconds(1'800'000'000)};

// The creation date doubles as the update date, so the two differ only after a transition or a
// direct change. The identifier is random, which means two items made from the same arguments
// still have different ids.
SupervisorQueueItem snapshotItem(const Uuid& sessionID, ItemState state, Date created = snapshotEpoch,
                                 std::optional<SupervisorPauseReason> reason = std::nullopt) {
    return SupervisorQueueItem(Uuid::random(), sessionID, "follow up", state, reason, created, created);
}

// One checkpoint fills the optional thread, worktree and pause reason and the other leaves them
// out, so a round trip covers both forms. Both items belong to the first checkpoint's session. The
// snapshot's dates lie 5 seconds apart, so swapping createdAt and updatedAt would show in a
// comparison.
SupervisorSnapshot fullSnapshot() {
    const Uuid session = Uuid::random();
    return SupervisorSnapshot(
        Uuid::random(), Uuid::random(), "/work/app", LifecycleState::paused,
        {SupervisorSessionCheckpoint(session, "thread-1", "/work/app", "/work/app-worktree", LifecycleState::paused,
                                     SupervisorPauseReason::appRelaunch, snapshotEpoch),
         SupervisorSessionCheckpoint(Uuid::random(), std::nullopt, "/work/app", std::nullopt, LifecycleState::idle,
                                     std::nullopt, snapshotEpoch)},
        {snapshotItem(session, ItemState::paused, snapshotEpoch, SupervisorPauseReason::appRelaunch),
         snapshotItem(session, ItemState::queued)},
        snapshotEpoch, snapshotEpoch + std::chrono::seconds(5));
}

// The status is set on the transcript after construction. Passing std::nullopt as the thread gives
// a session without a persistent thread, which the rebuild test needs to reach the fallback to the
// transcript's thread.
ExternalAgentSession snapshotSession(CodexAppServerTranscriptStatus status, Date updated,
                                     std::optional<std::string> thread = "thread-1") {
    test::FixedClock clock(updated);
    ExternalAgentSession session(Uuid::random(), Uuid::random(), std::nullopt, std::nullopt, "agent",
                                 AgentRole::implementer, "/work/app", std::nullopt, std::move(thread), std::nullopt, 1,
                                 updated, updated, clock);
    session.transcript.status = status;
    return session;
}

}  // namespace

TEST(SupervisorQueueItem, TrimsItsTextAndFingerprintsTheTrimmedText) {
    const SupervisorQueueItem item(Uuid::random(), Uuid::random(), "  fix the login page\n", ItemState::queued,
                                   std::nullopt, snapshotEpoch, snapshotEpoch);
    EXPECT_EQ(item.text, "fix the login page");
    // The expected value is computed from the trimmed text, so a constructor that took the
    // fingerprint before trimming would fail here even though the text itself came out right.
    EXPECT_EQ(item.textFingerprint, PromptPrivacy::fingerprint("fix the login page"));
    EXPECT_EQ(item.textFingerprint.size(), 64u);
}

TEST(SupervisorQueueItem, TransitionsSetStateReasonAndUpdateTimeButNeverTheCreationTime) {
    auto item = snapshotItem(Uuid::random(), ItemState::queued);
    // The three transitions happen 1, 2 and 3 minutes after creation. Using a new time for each
    // lets the final check tell the last update from the earlier ones.
    const Date later = snapshotEpoch + std::chrono::minutes(1);
    item.pause(SupervisorPauseReason::needsInput, later);
    EXPECT_EQ(item.state, ItemState::paused);
    EXPECT_EQ(item.pauseReason, SupervisorPauseReason::needsInput);
    // A second transition replaces the earlier reason, so needsInput must not survive next to the
    // new state.
    item.requireAttention(SupervisorPauseReason::policyDenied, later + std::chrono::minutes(1));
    EXPECT_EQ(item.state, ItemState::needsAttention);
    EXPECT_EQ(item.pauseReason, SupervisorPauseReason::policyDenied);
    item.rearm(later + std::chrono::minutes(2));
    EXPECT_EQ(item.state, ItemState::queued);
    // Going back to the queue clears the reason; a queued item that kept one would still look
    // blocked.
    EXPECT_FALSE(item.pauseReason);
    EXPECT_EQ(item.updatedAt, later + std::chrono::minutes(2));
    EXPECT_EQ(item.createdAt, snapshotEpoch);
}

TEST(SupervisorSessionCheckpoint, StandardisesItsPathsAndIsIdentifiedByItsSession) {
    const Uuid session = Uuid::random();
    // In the project path b and the following .. cancel out and the last slash goes, giving
    // /work/a/c; in the worktree path the single dot goes. The thread identifier keeps its blanks,
    // since it is an opaque key that has to match exactly, unlike the text of a queue item.
    const SupervisorSessionCheckpoint checkpoint(session, "  thread ", "/work/a/b/../c/", "/work/w/./x/",
                                                 LifecycleState::idle, std::nullopt, snapshotEpoch);
    EXPECT_EQ(checkpoint.projectPath, "/work/a/c");
    EXPECT_EQ(checkpoint.worktreePath, "/work/w/x");
    EXPECT_EQ(checkpoint.persistentThreadID, "  thread ");
    EXPECT_EQ(checkpoint.id(), session);

    // A relative path is resolved against the current directory of the process at construction, so
    // the expected value is computed at run time.
    const SupervisorSessionCheckpoint relative(session, std::nullopt, "rel/dir", std::nullopt, LifecycleState::idle,
                                               std::nullopt, snapshotEpoch);
    EXPECT_EQ(relative.projectPath, (std::filesystem::current_path() / "rel/dir").string());
    EXPECT_FALSE(relative.worktreePath);
    const Json stored = json::encode(relative);
    // Empty optionals leave no key behind when written, yet the reader also accepts an explicit
    // null, as the next lines show for pauseReason.
    for (const char* key : {"worktreePath", "pauseReason", "persistentThreadID"}) EXPECT_FALSE(stored.contains(key));
    auto withNull = stored;
    withNull["pauseReason"] = nullptr;
    EXPECT_FALSE(json::decode<SupervisorSessionCheckpoint>(withNull).pauseReason);
}

TEST(SupervisorSnapshot, RoundTripsThroughJSONWithDatesCutToWholeSeconds) {
    auto snapshot = fullSnapshot();
    // These fractions are there to be lost: an update time of 5.75 seconds after the epoch is
    // stored as 5, and the 3 microseconds on the first item vanish.
    snapshot.updatedAt += std::chrono::milliseconds(750);
    snapshot.queueItems[0].createdAt += std::chrono::microseconds(3);
    const Json stored = json::encode(snapshot);
    std::string keys;
    // Joining the keys in iteration order pins their sequence as well as their names, so
    // reordering the fields in the encoder fails this test.
    for (const auto& [key, value] : stored.items()) keys += key + " ";
    EXPECT_EQ(keys, "id taskID projectPath state sessions queueItems createdAt updatedAt ");
    EXPECT_EQ(stored["state"], "paused");
    EXPECT_EQ(stored["sessions"][0]["pauseReason"], "appRelaunch");

    // The decoded record cannot equal the one that was encoded, so the same two dates are cut in a
    // copy before the whole records are compared.
    auto expected = snapshot;
    expected.updatedAt = wholeSeconds(expected.updatedAt);
    expected.queueItems[0].createdAt = wholeSeconds(expected.queueItems[0].createdAt);
    EXPECT_EQ(json::decode<SupervisorSnapshot>(stored), expected);

    // Empty lists must be written as arrays rather than dropped or written as null, because the
    // decoder refuses a snapshot without these keys.
    const SupervisorSnapshot empty(Uuid::random(), Uuid::random(), "/work/app", LifecycleState::idle, {}, {},
                                   snapshotEpoch, snapshotEpoch);
    const Json emptyStored = json::encode(empty);
    EXPECT_TRUE(emptyStored["sessions"].is_array());
    EXPECT_TRUE(emptyStored["queueItems"].is_array());
}

TEST(SupervisorSnapshot, DecodingIsStrictAndTakesValuesAsStored) {
    const Json stored = json::encode(fullSnapshot());
    for (const char* key :
         {"id", "taskID", "projectPath", "state", "sessions", "queueItems", "createdAt", "updatedAt"}) {
        // A fresh copy loses a single key per pass, so a failure can be traced to the key printed
        // with it.
        auto missing = stored;
        missing.erase(key);
        EXPECT_THROW(json::decode<SupervisorSnapshot>(missing), JsonDecodeError) << key;
    }
    // Each row changes one value in its own copy of a valid document, through a lambda called on
    // the spot. The rows cover names outside the enums, including one that differs only in its
    // capital letter, a fingerprint removed from a nested item, and values of the wrong JSON type.
    const struct {
        const char* name;
        Json document;
    } bad[] = {
        {"unknown snapshot state",
         [&] {
             auto d = stored;
             d["state"] = "waiting";
             return d;
         }()},
        {"unknown item state",
         [&] {
             auto d = stored;
             d["queueItems"][0]["state"] = "Queued";
             return d;
         }()},
        {"unknown pause reason",
         [&] {
             auto d = stored;
             d["sessions"][0]["pauseReason"] = "relaunch";
             return d;
         }()},
        {"item without fingerprint",
         [&] {
             auto d = stored;
             d["queueItems"][1].erase("textFingerprint");
             return d;
         }()},
        {"checkpoint path of the wrong type",
         [&] {
             auto d = stored;
             d["sessions"][0]["projectPath"] = 3;
             return d;
         }()},
        {"sessions not an array",
         [&] {
             auto d = stored;
             d["sessions"] = Json::object();
             return d;
         }()},
    };
    for (const auto& c : bad) EXPECT_THROW(json::decode<SupervisorSnapshot>(c.document), JsonDecodeError) << c.name;

    // Decoding bypasses the normalising done by the constructors: the path keeps its dots, the
    // text its blanks, and the fingerprint is neither recomputed nor compared with the text. Code
    // that needs normal forms cannot assume them of a decoded record.
    auto raw = stored;
    raw["projectPath"] = "/work/a/../b";
    raw["queueItems"][0]["text"] = "  padded  ";
    raw["queueItems"][0]["textFingerprint"] = "not recomputed";
    const auto decoded = json::decode<SupervisorSnapshot>(raw);
    EXPECT_EQ(decoded.projectPath, "/work/a/../b");
    EXPECT_EQ(decoded.queueItems[0].text, "  padded  ");
    EXPECT_EQ(decoded.queueItems[0].textFingerprint, "not recomputed");
}

TEST(SupervisorSnapshot, RebuildMapsSessionsCarriesPauseReasonsAndOrdersItemsByCreation) {
    const Date at = snapshotEpoch + std::chrono::hours(1);
    auto completed = snapshotSession(CodexAppServerTranscriptStatus::completed, snapshotEpoch);
    // This session has no persistent thread, so its checkpoint must take the transcript's thread.
    // Its worktree id makes the lookup below return a path.
    auto failed = snapshotSession(CodexAppServerTranscriptStatus::failed, snapshotEpoch, std::nullopt);
    failed.transcript.threadID = "from-transcript";
    failed.worktreeID = Uuid::random();

    SupervisorSnapshot previous = fullSnapshot();
    // Pause reasons are carried over by session id, so the old checkpoint is tied to the completed
    // session. The failed session has no counterpart in the previous snapshot and ends up without
    // a reason.
    previous.sessions[0].sessionID = completed.id;
    previous.sessions[0].pauseReason = SupervisorPauseReason::missingWorktree;

    const auto late = snapshotItem(completed.id, ItemState::queued, snapshotEpoch + std::chrono::minutes(2));
    const auto early = snapshotItem(failed.id, ItemState::queued, snapshotEpoch);
    const auto worktreeOf = [&](const ExternalAgentSession& session) -> std::optional<std::string> {
        if (session.worktreeID) return "/work/trees/" + session.worktreeID->text();
        return std::nullopt;
    };
    // The items go in with the later one first, and the project path with a trailing slash, so the
    // sorting and the path cleaning both have something to do.
    const auto rebuilt = SupervisorSnapshot::rebuilt(previous, previous.taskID, "/work/app/", {completed, failed},
                                                     {late, early}, worktreeOf, at);
    EXPECT_EQ(rebuilt.id, previous.id);
    EXPECT_EQ(rebuilt.createdAt, previous.createdAt);
    EXPECT_EQ(rebuilt.updatedAt, at);
    EXPECT_EQ(rebuilt.projectPath, "/work/app");
    ASSERT_EQ(rebuilt.sessions.size(), 2u);
    EXPECT_EQ(rebuilt.sessions[0].state, LifecycleState::completed);
    EXPECT_EQ(rebuilt.sessions[0].pauseReason, SupervisorPauseReason::missingWorktree);
    EXPECT_EQ(rebuilt.sessions[0].persistentThreadID, "thread-1");
    EXPECT_EQ(rebuilt.sessions[1].state, LifecycleState::needsAttention);
    EXPECT_EQ(rebuilt.sessions[1].persistentThreadID, "from-transcript");
    EXPECT_EQ(rebuilt.sessions[1].worktreePath, "/work/trees/" + failed.worktreeID->text());
    EXPECT_FALSE(rebuilt.sessions[1].pauseReason);
    ASSERT_EQ(rebuilt.queueItems.size(), 2u);
    EXPECT_EQ(rebuilt.queueItems[0], early);
    EXPECT_EQ(rebuilt.queueItems[1], late);
    // Both items are queued, so the summary is idle; the failed session needs attention in its own
    // checkpoint but does not lift the whole snapshot while items are waiting.
    EXPECT_EQ(rebuilt.state, LifecycleState::idle);

    // Without a previous snapshot the rebuild makes a new id and takes the given time as creation
    // time. The worktree lookup may be an empty function here, as there are no sessions to ask
    // about.
    const auto first = SupervisorSnapshot::rebuilt(std::nullopt, previous.taskID, "/work/app", {}, {}, {}, at);
    EXPECT_NE(first.id, previous.id);
    EXPECT_EQ(first.createdAt, at);
    EXPECT_EQ(first.state, LifecycleState::idle);
}

TEST(SupervisorSnapshot, RebuildChoosesTheSummaryStateByTheFirstRuleThatApplies) {
    // The rows follow the order of the rules: a running session, an item needing attention, a
    // paused item, items of other states, a session needing input, nothing at all, and finally
    // completed. A session needing input therefore gives idle when a queued item exists and
    // needsAttention when there are no items.
    const struct {
        const char* name;
        std::vector<SessionStatus> sessions;
        std::vector<ItemState> items;
        LifecycleState expected;
    } cases[] = {
        {"a running session wins over items needing attention",
         {SessionStatus::running, SessionStatus::failed},
         {ItemState::needsAttention},
         LifecycleState::running},
        {"an item needing attention",
         {SessionStatus::completed},
         {ItemState::paused, ItemState::needsAttention},
         LifecycleState::needsAttention},
        {"a paused item", {SessionStatus::needsInput}, {ItemState::queued, ItemState::paused}, LifecycleState::paused},
        {"items but none paused", {SessionStatus::needsInput}, {ItemState::queued}, LifecycleState::idle},
        {"a session needing input",
         {SessionStatus::completed, SessionStatus::needsInput},
         {},
         LifecycleState::needsAttention},
        {"nothing at all", {}, {}, LifecycleState::idle},
        {"finished sessions",
         {SessionStatus::completed, SessionStatus::cancelled, SessionStatus::idle},
         {},
         LifecycleState::completed},
    };
    for (const auto& c : cases) {
        std::vector<ExternalAgentSession> sessions;
        for (auto status : c.sessions) sessions.push_back(snapshotSession(status, snapshotEpoch));
        std::vector<SupervisorQueueItem> items;
        // The items get random session ids that match none of the sessions, so the summary has to
        // depend on the states alone and not on a link between the two lists.
        for (auto state : c.items) items.push_back(snapshotItem(Uuid::random(), state));
        const auto rebuilt =
            SupervisorSnapshot::rebuilt(std::nullopt, Uuid::random(), "/work/app", sessions, items, {}, snapshotEpoch);
        EXPECT_EQ(rebuilt.state, c.expected) << c.name;
    }
}
