// The follow-up policy's limits and texts, and the removal committer's checks before and around its one
// store call, against a store double that records the call or fails it.
#include "sessions/ExternalAgentRemovalCommitter.hpp"
#include "sessions/ExternalFollowUpQueuePolicy.hpp"
#include "sessions/QueuedExternalAgentFollowUp.hpp"

#include "FixedClock.hpp"
#include "SessionPrinters.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

using RemovalFailure = ExternalAgentRemovalFailure;
using RemovalStatus = CodexAppServerTranscriptStatus;

// One fixed time for every date in these tests, so sessions and snapshots never differ by the
// moment they were built.
const Date removalEpoch{std::chrono::seconds(1'800'000'000)};

/// Records each commit, or fails it as a database would.
class RecordingRemovalStore final : public ExternalAgentRemovalStoring {
public:
    // Counts the attempt before it can fail, so calls also shows attempts that stored nothing,
    // while committed holds only those that went through.
    void commitExternalAgentRemoval(const Uuid& sessionID, const SupervisorSnapshot& snapshot) override {
        ++calls;
        // A plain runtime_error and not the committer's own error type, so a test can see whether
        // the committer translates it.
        if (fail) throw std::runtime_error("database is locked");
        committed.push_back({sessionID, snapshot});
    }
    bool fail = false;
    int calls = 0;
    std::vector<CommittedExternalAgentRemoval> committed;
};

// Builds a session with a fixed thread and run count, so that only the status differs between
// cases. The status is written into the transcript afterwards because the constructor is given no
// transcript.
ExternalAgentSession removalSession(RemovalStatus status) {
    test::FixedClock clock(removalEpoch);
    ExternalAgentSession session(Uuid::random(), Uuid::random(), std::nullopt, std::nullopt, "Reviewer",
                                 AgentRole::reviewer, "/work/app", std::nullopt, "thread-1", std::nullopt, 1,
                                 removalEpoch, removalEpoch, clock);
    session.transcript.status = status;
    return session;
}

// Builds a snapshot the committer should accept: it belongs to the session's task, and its
// checkpoint and queued item both name another session. Not being empty matters, since it shows
// that the check looks at which session is referenced and not at whether anything is left.
SupervisorSnapshot cleanedSnapshot(const ExternalAgentSession& session) {
    const Uuid other = Uuid::random();
    return SupervisorSnapshot(
        Uuid::random(), session.taskID, "/work/app", SupervisorLifecycleState::paused,
        {SupervisorSessionCheckpoint(other, "t", "/work/app", std::nullopt, SupervisorLifecycleState::paused,
                                     std::nullopt, removalEpoch)},
        {SupervisorQueueItem(Uuid::random(), other, "go on", SupervisorQueueItemState::queued, std::nullopt,
                             removalEpoch, removalEpoch)},
        removalEpoch, removalEpoch);
}

// Turns the outcome into a value: nullopt for a commit that went through, otherwise the reason for
// refusal. Any other exception type passes through and fails the test. The store is a pointer so
// that a test can pass null for a store that is not available.
std::optional<RemovalFailure> removalFailure(const ExternalAgentSession& session, const SupervisorSnapshot& snapshot,
                                             ExternalAgentRemovalStoring* store) {
    try {
        ExternalAgentRemovalCommitter().commit(session, snapshot, store);
    } catch (const ExternalAgentRemovalPersistenceError& error) {
        return error.failure();
    }
    return std::nullopt;
}

}  // namespace

TEST(ExternalFollowUpQueuePolicy, ValidatesContentThenTheQueueLimit) {
    using Policy = ExternalFollowUpQueuePolicy;
    EXPECT_EQ(Policy::maximumItems, 5u);
    EXPECT_EQ(Policy::maximumCharactersPerItem, 4000u);
    EXPECT_EQ(Policy::queueLimitDescription(), "Durable local Supervisor queue; maximum 5 items.");
    EXPECT_EQ(Policy::normalizedText("\n  text \t\n"), "text");
    // Blanks alone are trimmed to nothing and so count as no text.
    EXPECT_EQ(Policy::contentValidationIssue(" \n \n"), "Enter an explicit follow-up.");
    // The limit applies after trimming: this text has 4004 characters, but the four outer blanks
    // do not count.
    EXPECT_EQ(Policy::contentValidationIssue("  " + std::string(4000, 'y') + "  "), std::nullopt);
    EXPECT_EQ(Policy::contentValidationIssue(std::string(4001, 'y')), "Follow-ups are limited to 4000 characters.");
    // The accented letter is the 4001st character, so it puts the text one over the limit.
    EXPECT_EQ(Policy::contentValidationIssue(std::string(4000, 'y') + "\u00e9"),
              "Follow-ups are limited to 4000 characters.");
    // The content is judged before the queue: with nine items queued, the empty text is still the
    // issue reported.
    EXPECT_EQ(Policy::queueValidationIssue("", 9), "Enter an explicit follow-up.");
    // Four queued items leave room for a fifth; with five already queued the next one is refused.
    EXPECT_EQ(Policy::queueValidationIssue("valid", 4), std::nullopt);
    EXPECT_EQ(Policy::queueValidationIssue("valid", 5), "This session already has the maximum of 5 queued follow-ups.");
}

TEST(ExternalFollowUpQueuePolicy, DispatchesOnItsOwnOnlyAfterANormalCompletion) {
    // Walks every status in allCases, so a status added there is expected not to dispatch until
    // someone decides otherwise.
    for (auto status : allCases<RemovalStatus>()) {
        EXPECT_EQ(ExternalFollowUpQueuePolicy::shouldAutoDispatch(status), status == RemovalStatus::completed)
            << enumName(status);
    }
}

TEST(QueuedExternalAgentFollowUp, KeepsItsTextAsGiven) {
    // The struct does no trimming itself; that belongs to the policy's normalizedText. Storing the
    // text raw means the blanks on both sides must survive.
    const QueuedExternalAgentFollowUp followUp{Uuid::random(), "  untrimmed \n", removalEpoch};
    EXPECT_EQ(followUp.text, "  untrimmed \n");
    EXPECT_EQ(followUp, followUp);
}

TEST(ExternalAgentRemovalCommitter, ForgetsAnySessionThatIsNotRunningAndReturnsTheSnapshotUnchanged) {
    for (auto status : {RemovalStatus::needsInput, RemovalStatus::failed, RemovalStatus::cancelled,
                        RemovalStatus::completed, RemovalStatus::idle}) {
        // A new store for each status, so that a single recorded commit can only come from this
        // round.
        RecordingRemovalStore store;
        const auto session = removalSession(status);
        const auto snapshot = cleanedSnapshot(session);
        const auto result = ExternalAgentRemovalCommitter().commit(session, snapshot, &store);
        EXPECT_EQ(result.sessionID, session.id);
        EXPECT_EQ(result.supervisorSnapshot, snapshot);
        ASSERT_EQ(store.committed.size(), 1u);
        // What the store was given must equal what the caller gets back, so the caller can take
        // over the result as the stored state.
        EXPECT_EQ(store.committed[0], result);
    }
    RecordingRemovalStore store;
    const auto session = removalSession(RemovalStatus::completed);
    // A snapshot with no sessions and no queue items is valid as well; only a reference to the
    // removed session or a different task is refused.
    const SupervisorSnapshot empty(Uuid::random(), session.taskID, "/work/app", SupervisorLifecycleState::idle, {}, {},
                                   removalEpoch, removalEpoch);
    EXPECT_EQ(removalFailure(session, empty, &store), std::nullopt);
}

TEST(ExternalAgentRemovalCommitter, RefusesInOrderAndWritesNothing) {
    const auto session = removalSession(RemovalStatus::failed);
    const auto running = removalSession(RemovalStatus::running);
    // Each of the three snapshots breaks exactly one rule and is otherwise acceptable: another
    // task, a checkpoint of this session, or a queued item of this session. A check that were
    // dropped would therefore show up alone.
    auto otherTask = cleanedSnapshot(session);
    otherTask.taskID = Uuid::random();
    auto withCheckpoint = cleanedSnapshot(session);
    // Copies the valid checkpoint and changes only its session, so the original one for the other
    // session stays beside it. The check has to look past the first element.
    withCheckpoint.sessions.push_back(withCheckpoint.sessions[0]);
    withCheckpoint.sessions.back().sessionID = session.id;
    auto withItem = cleanedSnapshot(session);
    withItem.queueItems.push_back(withItem.queueItems[0]);
    withItem.queueItems.back().sessionID = session.id;

    RecordingRemovalStore store;
    // Both problems are present here, a running session and no store. Reporting the running one
    // shows that the status is checked before the store.
    EXPECT_EQ(removalFailure(running, cleanedSnapshot(running), nullptr), RemovalFailure::sessionRunning);
    EXPECT_EQ(removalFailure(running, cleanedSnapshot(running), &store), RemovalFailure::sessionRunning);
    EXPECT_EQ(removalFailure(session, cleanedSnapshot(session), nullptr), RemovalFailure::stateStoreUnavailable);
    EXPECT_EQ(removalFailure(session, otherTask, &store), RemovalFailure::invalidSupervisorSnapshot);
    EXPECT_EQ(removalFailure(session, withCheckpoint, &store), RemovalFailure::invalidSupervisorSnapshot);
    EXPECT_EQ(removalFailure(session, withItem, &store), RemovalFailure::invalidSupervisorSnapshot);
    // The store counts attempts, so zero means that none of the refusals above reached it.
    EXPECT_EQ(store.calls, 0);

    // The same session and snapshot pass every check from here on, so the failure can only come
    // from the store.
    store.fail = true;
    try {
        ExternalAgentRemovalCommitter().commit(session, cleanedSnapshot(session), &store);
        // Without this, a commit that returned normally would skip the catch block and its checks
        // unnoticed.
        ADD_FAILURE() << "a failed commit was reported as done";
    } catch (const ExternalAgentRemovalPersistenceError& error) {
        EXPECT_EQ(error.failure(), RemovalFailure::removalCommitFailed);
        // The database's own message never reaches the status line.
        EXPECT_STREQ(error.what(),
                     "The Agent, encrypted history, and Supervisor cleanup could not be committed; the visible Agent "
                     "was not changed.");
    }
    // Exactly one attempt since the test began: a failed commit is not tried again.
    EXPECT_EQ(store.calls, 1);
}

TEST(ExternalAgentRemovalCommitter, ErrorsCarryTheirFixedTexts) {
    // The text depends on the failure alone, so each error is built directly without running a
    // commit. The text for a failed commit is checked in the test above.
    const struct {
        RemovalFailure failure;
        const char* text;
    } cases[] = {
        {RemovalFailure::sessionRunning, "A running Agent cannot be forgotten."},
        {RemovalFailure::stateStoreUnavailable, "The local state store is unavailable; the Agent was not forgotten."},
        {RemovalFailure::invalidSupervisorSnapshot,
         "The Supervisor cleanup still references this Agent; no local state was changed."},
    };
    for (const auto& c : cases) EXPECT_STREQ(ExternalAgentRemovalPersistenceError(c.failure).what(), c.text);
}
