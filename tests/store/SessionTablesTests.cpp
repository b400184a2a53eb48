// Persistent external agent sessions and supervisor snapshots in the store: their stored forms, a relaunch
// that finds them again with interrupted turns and paused follow-ups, the privacy rewrite of older rows,
// and the one transaction that forgets a session, with a failure injected at each of its steps.
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include "ConnectionCapture.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/TolvarineError.hpp"
#include "models/EncryptedConversationRecord.hpp"
#include "sessions/ExternalAgentRemovalCommitter.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/SupervisorCoordinator.hpp"
#include "sessions/SupervisorSnapshot.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// GoogleTest builds a new fixture for each test, so the folder, clock and task id are not carried
// from one test to the next. The helpers build records in memory and save nothing; a test decides
// what goes through the store and what is planted or read through RawDatabase behind its back.
class SessionTables : public ::testing::Test {
protected:
    // The constructor body runs after the member initializers, so projectFolder already has its
    // value here.
    SessionTables() { std::filesystem::create_directories(projectFolder); }

    // Has to stay ahead of path and projectFolder: members are initialized in the order of
    // declaration, and both are derived from this one.
    TemporaryDirectory directory;
    // Just a name at this point. The database file comes into being when a test opens a store on
    // it.
    std::filesystem::path path = directory.path() / "tolvarine.sqlite";
    std::string projectFolder = (directory.path() / "project").string();
    // Shared with the stores a test opens, so advancing it changes the time an already open store
    // stamps on its next save.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    // Sessions and snapshots of one test are built with the same task id, so snapshotOf is given
    // sessions that belong to its own task.
    Uuid taskID = Uuid::random();

    // Builds a session by feeding it events, as a live one would be, so that it holds a thread
    // identifier and private text before it reaches the store. The name runs through both, which
    // makes sessions of one test distinguishable.
    ExternalAgentSession session(const std::string& name, CodexAppServerTranscriptStatus status) const {
        ExternalAgentSession made(Uuid::random(), taskID, std::nullopt, std::nullopt, name, AgentRole::implementer,
                                  projectFolder, std::nullopt, std::nullopt, std::nullopt, 1, clock->now(),
                                  clock->now(), *clock);
        CodexAppServerEvent thread;
        thread.kind = CodexAppServerEventKind::threadStarted;
        thread.identifier = "thread-" + name;
        thread.createdAt = clock->now();
        made.apply(thread);
        CodexAppServerEvent said;
        said.kind = CodexAppServerEventKind::assistantDelta;
        // The phrase "private reasoning" is the marker that a test later searches for in the raw
        // payloads, so the wording here and there must stay the same.
        said.text = "private reasoning of " + name;
        said.createdAt = clock->now();
        made.apply(said);
        // Set after both events, so that it replaces whatever status they left behind. This lets a
        // test ask for any status without playing the events that lead to it.
        made.transcript.status = status;
        return made;
    }

    EncryptedConversationRecord conversation(const Uuid& sessionID) const {
        EncryptedConversationRecord record;
        record.sessionID = sessionID;
        record.sealedPayloadBase64 = "AAAA";
        record.turnCount = 2;
        record.plaintextByteCount = 10;
        // Computed from the same text as the payload above, so the two agree. Change them
        // together.
        record.payloadFingerprint = PromptPrivacy::fingerprint("AAAA");
        // Uses fixtureTime and not the clock, so two calls for one session id give equal records.
        // The tests rely on this when they call the helper again to get the expected value.
        record.updatedAt = fixtureTime;
        return record;
    }

    // With a previous snapshot the result takes over its row when saved; without one it becomes a
    // row of its own. The removal tests therefore pass the earlier snapshot when they build the
    // cleaned one.
    SupervisorSnapshot snapshotOf(const std::vector<ExternalAgentSession>& sessions,
                                  std::vector<SupervisorQueueItem> items,
                                  const std::optional<SupervisorSnapshot>& previous = std::nullopt) const {
        return SupervisorSnapshot::rebuilt(previous, taskID, projectFolder, sessions, std::move(items), {},
                                           clock->now());
    }

    // Counts through a connection of its own, so it sees what has been committed and not the state
    // of a transaction still open in the store. The table name is joined into the text because SQL
    // cannot bind it, while the id is bound.
    std::int64_t rows(const std::string& table, const Uuid& id) const {
        return RawDatabase(path).integer("SELECT COUNT(*) FROM " + table + " WHERE id = ?;", {id.text()});
    }
};

/// Records the statements a connection runs.
class StatementTrace {
public:
    // SQLite keeps the this pointer as the callback's context, so the object must stay at one
    // address while the trace is on.
    explicit StatementTrace(sqlite3* db) : m_db(db) { sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &onStatement, this); }
    // An empty event mask switches the trace off before the context pointer dangles. The
    // connection must still be open here, so a trace has to end before the store that owns it.
    ~StatementTrace() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    // A copy would not be the context SQLite calls back with, yet its destructor would switch off
    // the trace of the original.
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;
    std::vector<std::string> statements;

private:
    // The signature is fixed by sqlite3_trace_v2. For a statement event the last argument is the
    // SQL text before its parameters are filled in, so expected strings have to match the source
    // text of the statement.
    static int onStatement(unsigned, void* context, void*, void* sql) {
        // Copied into a std::string, because the text belongs to SQLite and is not guaranteed to
        // outlast the callback.
        static_cast<StatementTrace*>(context)->statements.emplace_back(static_cast<const char*>(sql));
        return 0;
    }
    sqlite3* m_db;
};

// A commit hook that returns a nonzero value makes SQLite turn the COMMIT into a rollback. It
// imitates a failure at the last step, after the statements before it have succeeded.
int refuseEveryCommit(void*) {
    return 1;
}

// Compares the fetched sessions with their structural copies and then searches the raw rows as
// well, since a fetch alone could not show private text that the file holds but the decoder
// ignores.
TEST_F(SessionTables, KeepsOnlyTheStructuralFormOfASessionNewestFirst) {
    LocalSQLiteStore store(path.string(), clock);
    auto first = session("first", CodexAppServerTranscriptStatus::completed);
    // Puts a token-like text into the error message, a second place besides the transcript entries
    // from which private text could reach the file.
    first.transcript.errorMessage = "token sk-proj-" + std::string(30, 'Z') + " leaked";
    store.saveExternalAgentSession(first);
    // Puts the two saves in different seconds, so that the newest-first order and the later
    // updated_at check both have distinct times to work with.
    clock->advance(std::chrono::seconds(5));
    const auto second = session("second", CodexAppServerTranscriptStatus::needsInput);
    store.saveExternalAgentSession(second);

    const auto fetched = store.fetchExternalAgentSessions();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0], second.structuralPersistenceCopy());
    EXPECT_EQ(fetched[1], first.structuralPersistenceCopy());
    EXPECT_TRUE(fetched[1].transcript.entries.empty());
    // The message is not dropped but replaced by its fingerprint, computed here from the original
    // text, so equal failures can still be recognized as equal.
    EXPECT_EQ(fetched[1].transcript.errorMessage, LocalSQLiteStore::failureFingerprint(*first.transcript.errorMessage));
    // group_concat joins the payloads of both rows into one string, so a single search covers the
    // two of them.
    const auto payloads = RawDatabase(path).text("SELECT group_concat(payload) FROM external_agent_sessions;");
    EXPECT_EQ(payloads.find("private reasoning"), std::string::npos);
    EXPECT_EQ(payloads.find("sk-proj-"), std::string::npos);
    EXPECT_EQ(
        RawDatabase(path).text("SELECT updated_at FROM external_agent_sessions WHERE id = ?;", {second.id.text()}),
        iso8601(fixtureTime + std::chrono::seconds(5)));
}

TEST_F(SessionTables, AnUndecodableSessionOrSnapshotRowFailsTheWholeFetch) {
    LocalSQLiteStore store(path.string(), clock);
    store.saveExternalAgentSession(session("good", CodexAppServerTranscriptStatus::completed));
    // Starts from the structural form, so that the row differs from a valid one in nothing but the
    // field changed next.
    auto stored = json::encode(session("bad", CodexAppServerTranscriptStatus::completed).structuralPersistenceCopy());
    // 1e300 is a valid JSON number, so the text still parses, but it is far beyond the largest
    // 64-bit integer, about 9.2e18. The error thus comes from decoding the session and not from
    // reading the JSON.
    stored["runCount"] = 1e300;
    RawDatabase(path).insertDocument("external_agent_sessions", Uuid::random().text(), json::dump(stored));
    // A good row is stored beside the bad one, so the throw shows that the fetch does not skip the
    // bad row and return the rest.
    EXPECT_THROW(store.fetchExternalAgentSessions(), JsonDecodeError);

    // Shows that an empty table gives an empty list, so the throw below can come from nothing but
    // the planted row.
    EXPECT_TRUE(store.fetchSupervisorSnapshots().empty());
    RawDatabase(path).insertDocument("supervisor_snapshots", Uuid::random().text(), "{\"id\": 1}");
    EXPECT_THROW(store.fetchSupervisorSnapshots(), JsonDecodeError);
}

// Makes three saves with two ids. The second snapshot is rebuilt from the first and replaces its
// row, so two rows are expected.
TEST_F(SessionTables, SnapshotsKeepOneRowPerIdNewestFirst) {
    LocalSQLiteStore store(path.string(), clock);
    const auto running = session("worker", CodexAppServerTranscriptStatus::running);
    const auto first = snapshotOf({running}, {});
    store.saveSupervisorSnapshot(first);
    clock->advance(std::chrono::seconds(1));
    const SupervisorCoordinator coordinator;
    const auto item = coordinator.enqueue("then run the tests", running.id, {}, clock->now());
    // Passing first as the previous snapshot is what keeps the id. Without it the fetch below
    // would return three snapshots.
    const auto second = snapshotOf({running}, {item}, first);
    store.saveSupervisorSnapshot(second);
    clock->advance(std::chrono::seconds(1));
    // Calls rebuilt directly because snapshotOf would use the fixture's task id, and this snapshot
    // has to belong to another task.
    const auto otherTask =
        SupervisorSnapshot::rebuilt(std::nullopt, Uuid::random(), projectFolder, {}, {}, {}, clock->now());
    store.saveSupervisorSnapshot(otherTask);
    // With T for fixtureTime, otherTask was saved at T+2 and second at T+1, while the row of first
    // from T has been overwritten.
    EXPECT_EQ(store.fetchSupervisorSnapshots(), (std::vector{otherTask, second}));
}

TEST_F(SessionTables, ARelaunchFindsSessionsInterruptedAndQueuedFollowUpsPaused) {
    auto running = session("running", CodexAppServerTranscriptStatus::running);
    const auto completed = session("completed", CodexAppServerTranscriptStatus::completed);
    SupervisorSnapshot saved;
    {
        LocalSQLiteStore store(path.string(), clock);
        const SupervisorCoordinator coordinator;
        auto dispatching = coordinator.enqueue("continue with the docs", running.id, {}, clock->now());
        // Set by hand to catch the item midway through being sent, a state in which a stopped
        // application can leave it behind.
        dispatching.state = SupervisorQueueItemState::dispatching;
        // The item already in the queue is passed along, so the new one is made with knowledge of
        // it and both can stand in the same snapshot.
        const auto queued = coordinator.enqueue("then the changelog", running.id, {dispatching}, clock->now());
        saved = snapshotOf({running, completed}, {dispatching, queued});
        store.saveBatch([&](SaveBatch& batch) {
            batch.saveExternalAgentSession(running);
            batch.saveExternalAgentSession(completed);
            batch.saveSupervisorSnapshot(saved);
        });
    }

    // The application starts again an hour later.
    clock->advance(std::chrono::hours(1));
    LocalSQLiteStore store(path.string(), clock);
    auto restored = store.fetchExternalAgentSessions();
    ASSERT_EQ(restored.size(), 2u);
    for (auto& stored : restored) {
        // The return value decides whether the session is written back. It changes the session in
        // place, so restored holds the full result while the store receives the structural form.
        if (stored.restoreAfterRelaunch(*clock)) store.saveExternalAgentSession(stored);
    }
    // Sorting by name gives fixed positions whatever order the fetch had: "completed" comes before
    // "running", so index 0 is the finished session and index 1 the interrupted one.
    std::ranges::sort(restored, {}, [](const ExternalAgentSession& s) { return s.name; });
    const auto& interrupted = restored[1];
    ASSERT_EQ(interrupted.id, running.id);
    EXPECT_EQ(interrupted.status(), CodexAppServerTranscriptStatus::failed);
    EXPECT_EQ(interrupted.transcript.errorMessage, std::string(ExternalAgentSession::interruptedMessage));
    // Stored sessions come back without transcript entries, so this single entry was added by
    // restoreAfterRelaunch and is not the private text from before.
    ASSERT_EQ(interrupted.transcript.entries.size(), 1u);
    // An hour later than when the session was built, which shows that the interruption is dated by
    // the relaunch and not by the last event.
    EXPECT_EQ(interrupted.updatedAt, clock->now());
    EXPECT_TRUE(interrupted.canResume());
    EXPECT_EQ(interrupted.modelBinding, ResolvedModelBinding::legacyCodex(AgentRole::implementer));
    EXPECT_EQ(restored[0].status(), CodexAppServerTranscriptStatus::completed);

    // What was saved back is the structural form, and reads back the same after another relaunch.
    auto again = LocalSQLiteStore(path.string(), clock).fetchExternalAgentSessions();
    std::ranges::sort(again, {}, [](const ExternalAgentSession& s) { return s.name; });
    EXPECT_EQ(again[1], interrupted.structuralPersistenceCopy());
    // In memory the message is still readable, as checked above. In the store it is a fingerprint
    // with a prefix, like any other error message, even though this text is a fixed one.
    EXPECT_EQ(again[1].transcript.errorMessage,
              "failure-fingerprint:" + PromptPrivacy::fingerprint(ExternalAgentSession::interruptedMessage));

    const auto snapshots = store.fetchSupervisorSnapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    ASSERT_EQ(snapshots[0].taskID, taskID);
    // Works on the fetched snapshot and returns a new one, so it shows that what was stored is
    // enough to pause the work.
    const auto resumed =
        SupervisorCoordinator().restoredAfterRelaunch(snapshots[0], SupervisorCoordinator::fileSystem(), clock->now());
    EXPECT_EQ(resumed.state, SupervisorLifecycleState::paused);
    // The sessions keep the order given to snapshotOf: index 0 is the running one, index 1 the
    // completed one, which must not be paused.
    EXPECT_EQ(resumed.sessions[0].state, SupervisorLifecycleState::paused);
    EXPECT_EQ(resumed.sessions[0].pauseReason, SupervisorPauseReason::appRelaunch);
    EXPECT_EQ(resumed.sessions[1].state, SupervisorLifecycleState::completed);
    // Covers both items: the one that was being sent and the one still waiting end up paused for
    // the same reason, so neither is sent without a new decision.
    for (const auto& item : resumed.queueItems) {
        EXPECT_EQ(item.state, SupervisorQueueItemState::paused);
        EXPECT_EQ(item.pauseReason, SupervisorPauseReason::appRelaunch);
    }
    // Unlike the transcript of a session, the text of a follow-up is stored in readable form,
    // because it is still needed to send the follow-up later.
    EXPECT_EQ(resumed.queueItems[0].text, "continue with the docs");
}

TEST_F(SessionTables, OpeningRewritesOlderSessionRowsIntoTheirStructuralFormOnce) {
    auto legacy = session("legacy", CodexAppServerTranscriptStatus::failed);
    legacy.transcript.errorMessage = "stack trace with private text";
    auto legacyJson = json::encode(legacy);
    // Older rows lack this key. Since the fetch is later compared with the full structural copy,
    // the decoder has to supply the same binding that the session had.
    legacyJson.erase("modelBinding");
    { LocalSQLiteStore store(path.string(), clock); }
    // Written past the store, because a save would already reduce the session to its structural
    // form and leave nothing to rewrite. The store opened and closed above has created the table.
    RawDatabase(path).insertDocument("external_agent_sessions", legacy.id.text(), json::dump(legacyJson));

    // Sets the time of the rewrite apart from the time the session was made, so the updated_at
    // check can tell which one was stored.
    clock->advance(std::chrono::minutes(1));
    {
        LocalSQLiteStore store(path.string(), clock);
        EXPECT_EQ(store.fetchExternalAgentSessions(), std::vector{legacy.structuralPersistenceCopy()});
    }
    const auto rewrittenAt =
        RawDatabase(path).text("SELECT updated_at FROM external_agent_sessions WHERE id = ?;", {legacy.id.text()});
    EXPECT_EQ(rewrittenAt, iso8601(clock->now()));
    // Searches the raw row, since the rewrite must have removed the text from the file and not
    // just from the fetched object.
    EXPECT_EQ(RawDatabase(path).text("SELECT payload FROM external_agent_sessions;").find("private"),
              std::string::npos);

    // A row already in its stored form is left as it is: the fingerprint is not fingerprinted again.
    clock->advance(std::chrono::minutes(1));
    // Opening is the action under test here. The clock is now two minutes past fixtureTime, so a
    // second rewrite would show in updated_at, which must still say one minute.
    LocalSQLiteStore store(path.string(), clock);
    EXPECT_EQ(
        RawDatabase(path).text("SELECT updated_at FROM external_agent_sessions WHERE id = ?;", {legacy.id.text()}),
        rewrittenAt);
    EXPECT_EQ(store.fetchExternalAgentSessions(), std::vector{legacy.structuralPersistenceCopy()});
}

// Keeps a second session with its own history beside the forgotten one, so a deletion that reaches
// too far is noticed as well as one that is incomplete.
TEST_F(SessionTables, RemovalDeletesTheSessionAndItsHistoryAndStoresTheSnapshotTogether) {
    LocalSQLiteStore store(path.string(), clock);
    const auto forgotten = session("forgotten", CodexAppServerTranscriptStatus::completed);
    const auto kept = session("kept", CodexAppServerTranscriptStatus::completed);
    const auto before = snapshotOf({forgotten, kept}, {});
    store.saveExternalAgentSession(forgotten);
    store.saveExternalAgentSession(kept);
    store.saveEncryptedConversation(conversation(forgotten.id));
    store.saveEncryptedConversation(conversation(kept.id));
    store.saveSupervisorSnapshot(before);

    // Rebuilt from before and without the forgotten session, so saving it replaces the existing
    // snapshot row. That is why a single snapshot is expected afterwards.
    const auto cleaned = snapshotOf({kept}, {}, before);
    const auto result = ExternalAgentRemovalCommitter().commit(forgotten, cleaned, &store);
    EXPECT_EQ(result.supervisorSnapshot, cleaned);
    EXPECT_EQ(store.fetchExternalAgentSessions(), std::vector{kept.structuralPersistenceCopy()});
    EXPECT_EQ(store.fetchEncryptedConversations(), std::vector{conversation(kept.id)});
    EXPECT_EQ(store.fetchSupervisorSnapshots(), std::vector{cleaned});

    // Rows that are already gone are no error.
    EXPECT_NO_THROW(store.commitExternalAgentRemoval(forgotten.id, cleaned));
    // A random id belongs to no row at all, unlike the repeated call above, whose rows existed
    // once. In both cases the snapshot is still stored.
    EXPECT_NO_THROW(store.commitExternalAgentRemoval(Uuid::random(), cleaned));
}

TEST_F(SessionTables, AFailureAtAnyStepOfTheRemovalLeavesEverythingAsItWas) {
    // Each trigger refuses one statement of the removal. RAISE(ABORT) undoes that statement but
    // leaves the transaction open, so the earlier steps are undone only if the store rolls back
    // itself. An empty trigger text stands for the commit, which no trigger can refuse and which
    // uses the hook instead.
    const struct {
        const char* step;
        std::string trigger;
    } steps[] = {
        {"session deletion",
         "CREATE TRIGGER refuse BEFORE DELETE ON external_agent_sessions BEGIN SELECT RAISE(ABORT, 'no'); END;"},
        {"history deletion",
         "CREATE TRIGGER refuse BEFORE DELETE ON encrypted_model_conversations BEGIN SELECT RAISE(ABORT, 'no'); END;"},
        {"snapshot upsert",
         "CREATE TRIGGER refuse BEFORE INSERT ON supervisor_snapshots BEGIN SELECT RAISE(ABORT, 'no'); END;"},
        {"commit", ""},
    };
    for (const auto& step : steps) {
        // Gives each step a new file without the rows of the previous one. The store of the
        // previous pass is already destroyed by then, and on the first pass a missing file is no
        // error.
        std::filesystem::remove(path);
        // Has to exist before the store is opened, so that it can see the connection being made.
        ConnectionCapture capture;
        LocalSQLiteStore store(path.string(), clock);
        sqlite3* connection = capture.latestConnection();
        const auto forgotten = session("forgotten", CodexAppServerTranscriptStatus::failed);
        const auto before = snapshotOf({forgotten}, {});
        store.saveExternalAgentSession(forgotten);
        store.saveEncryptedConversation(conversation(forgotten.id));
        store.saveSupervisorSnapshot(before);
        // Installed after the saves, because the snapshot trigger would also refuse the insert
        // that sets up the test. A trigger belongs to the database file, so another connection can
        // create it.
        if (!step.trigger.empty()) RawDatabase(path).exec(step.trigger);
        // A commit hook belongs to one connection and not to the file, so it must be set on the
        // store's own handle.
        if (step.trigger.empty()) sqlite3_commit_hook(connection, &refuseEveryCommit, nullptr);

        const auto cleaned = snapshotOf({}, {}, before);
        // An error of another type is not caught here and fails the test, so the committer has to
        // translate a store error into its own type.
        try {
            ExternalAgentRemovalCommitter().commit(forgotten, cleaned, &store);
            ADD_FAILURE() << step.step << ": the removal was reported as done";
        } catch (const ExternalAgentRemovalPersistenceError& error) {
            EXPECT_EQ(error.failure(), ExternalAgentRemovalFailure::removalCommitFailed) << step.step;
        }
        // Must be gone before the retry below, whose commit it would refuse too. For the trigger
        // steps no hook was set and the call changes nothing.
        sqlite3_commit_hook(connection, nullptr, nullptr);
        EXPECT_EQ(store.fetchExternalAgentSessions(), std::vector{forgotten.structuralPersistenceCopy()}) << step.step;
        EXPECT_EQ(store.fetchEncryptedConversations(), std::vector{conversation(forgotten.id)}) << step.step;
        EXPECT_EQ(store.fetchSupervisorSnapshots(), std::vector{before}) << step.step;

        // The store is usable afterwards: no transaction was left open.
        if (!step.trigger.empty()) RawDatabase(path).exec("DROP TRIGGER refuse;");
        // The same removal now succeeds with the obstacle gone. SQLite refuses a BEGIN inside an
        // open transaction, so a missing rollback would show here as an exception.
        EXPECT_NO_THROW(store.commitExternalAgentRemoval(forgotten.id, cleaned)) << step.step;
        EXPECT_EQ(rows("external_agent_sessions", forgotten.id), 0) << step.step;
        EXPECT_EQ(rows("encrypted_model_conversations", forgotten.id), 0) << step.step;
        EXPECT_EQ(store.fetchSupervisorSnapshots(), std::vector{cleaned}) << step.step;
    }
}

TEST_F(SessionTables, ARemovalWhoseBeginFailsRunsNothingElse) {
    ConnectionCapture capture;
    LocalSQLiteStore store(path.string(), clock);
    sqlite3* connection = capture.latestConnection();
    const auto forgotten = session("forgotten", CodexAppServerTranscriptStatus::failed);
    const auto before = snapshotOf({forgotten}, {});
    store.saveExternalAgentSession(forgotten);
    store.saveSupervisorSnapshot(before);

    // Another writer holds the database, and the store does not wait for it.
    RawDatabase writer(path);
    // IMMEDIATE takes the write lock at once and not at the first write, so the store's own BEGIN
    // IMMEDIATE finds it taken.
    writer.exec("BEGIN IMMEDIATE TRANSACTION;");
    // With a timeout of 0 SQLite reports a busy database straight away, so the test does not
    // depend on how long the connection would otherwise wait.
    sqlite3_busy_timeout(connection, 0);
    {
        // Attached after the setup saves, so the list holds the statements of the removal alone.
        // The block ends the trace while the store is still open.
        StatementTrace trace(connection);
        // Called on the store directly, without the committer, so the error arrives as the store's
        // own type.
        EXPECT_THROW(store.commitExternalAgentRemoval(forgotten.id, snapshotOf({}, {}, before)), TolvarineError);
        // Neither a deletion nor a ROLLBACK may follow. Without a transaction, a DELETE would
        // commit on its own and could not be undone together with the rest.
        EXPECT_EQ(trace.statements, std::vector<std::string>{"BEGIN IMMEDIATE TRANSACTION;"});
    }
    writer.exec("ROLLBACK;");
    EXPECT_EQ(store.fetchExternalAgentSessions(), std::vector{forgotten.structuralPersistenceCopy()});
    EXPECT_EQ(store.fetchSupervisorSnapshots(), std::vector{before});
}

}  // namespace
