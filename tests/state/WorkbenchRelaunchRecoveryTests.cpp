// Work a previous launch left running comes back stopped, in the hub and in its stored row: each rule's
// cases on a real store, a rule whose save fails (applied again at the next launch), and a second launch,
// which finds nothing left to stop.
#include "StoredProject.hpp"

#include "state/WorkbenchRelaunchRecovery.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::fixtureTime;
using test::recordOf;
using test::StoredProjectWorld;

using test::hubNow;

/// How many times the restore saved records with `operation`.
std::size_t savesOf(const StoredProjectWorld& world, const std::string& operation) {
    // Matches the operation's whole name in the log of store calls. Since relaunchAfter clears
    // that log after filling the store, the count covers the launch and not the test's own
    // preparation.
    const auto made = world.calls->made();
    return static_cast<std::size_t>(std::count(made.begin(), made.end(), operation));
}

/// A hub started on the project after `fill` stored its records; its task is the one `fill` saved last.
template <typename Fill>
std::unique_ptr<WorkbenchViewModel> relaunchAfter(StoredProjectWorld& world, Fill fill) {
    {
        // The store lives in its own block, so it is closed before the hub opens the same
        // database.
        const auto store = world.openStore();
        fill(*store);
    }
    // Has to come between filling and starting: any earlier and the records saved by fill would be
    // counted as the launch's saves.
    world.calls->forget();
    return world.start();
}

// Both runs of the task carry the same time, so the one saved later counts as the newest. The
// running status of an older run is left alone, even where it would look like interrupted work.
TEST(WorkbenchRelaunchRecoveryTests, OnlyTheTasksNewestRunIsLookedAtAndARunningOneNeedsAttention) {
    struct Case {
        std::string name;
        TraceStatus older;
        TraceStatus newest;
        TraceStatus expected;
    };
    const std::vector<Case> cases{
        {"the newest succeeded while an older one runs", TraceStatus::running, TraceStatus::succeeded,
         TraceStatus::succeeded},
        {"the newest runs", TraceStatus::succeeded, TraceStatus::running, TraceStatus::needsAttention},
        {"the newest already needs attention", TraceStatus::running, TraceStatus::needsAttention,
         TraceStatus::needsAttention},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StoredProjectWorld world;
        const auto task = test::storedTask(world.project, "task");
        const auto older = test::makeRun(testCase.older, fixtureTime, std::nullopt, Uuid::random(), task.id);
        auto newest = test::makeRun(testCase.newest, fixtureTime, std::nullopt, Uuid::random(), task.id);
        // The case that already needs attention gets a reason of its own, so that an overwrite by
        // the relaunch reason would be noticed.
        newest.needsAttentionReason =
            testCase.newest == TraceStatus::needsAttention ? std::optional<std::string>("needs-input") : std::nullopt;
        // Made without the task's ID, so it belongs elsewhere. It is saved last and is running,
        // which shows that neither store order nor status lets it stand in for the task's own run.
        const auto otherTasks = test::makeRun(TraceStatus::running, fixtureTime, std::nullopt);
        auto hub = relaunchAfter(world, [&](LocalSQLiteStore& store) {
            store.saveTaskRun(task);
            store.saveExecutionRun(older);
            store.saveExecutionRun(newest);
            store.saveExecutionRun(otherTasks);
        });
        const auto& run = *hub->state().executionRun;
        EXPECT_EQ(run.id(), newest.id());
        EXPECT_EQ(run.status, testCase.expected);
        // A run paused by the relaunch is not a finished one, so it gets no completion time.
        EXPECT_FALSE(run.completedAt.has_value());
        // Only a newest run that is still running is rewritten and saved; in the other two cases
        // the reason stays as seeded and no save is made.
        const bool rewritten = testCase.newest == TraceStatus::running;
        EXPECT_EQ(run.needsAttentionReason,
                  rewritten ? std::optional<std::string>("app-relaunch-paused") : newest.needsAttentionReason);
        EXPECT_EQ(savesOf(world, "saveExecutionRun"), rewritten ? 1u : 0u);

        // The stored rows say the same; older runs and runs of other tasks are left as they were.
        const auto stored = world.openStore()->fetchExecutionRuns();
        const auto storedRun = [&](const Uuid& id) {
            return *std::find_if(stored.begin(), stored.end(), [&](const ExecutionRun& row) { return row.id() == id; });
        };
        EXPECT_EQ(storedRun(newest.id()), run);
        EXPECT_EQ(storedRun(older.id()), older);
        EXPECT_EQ(storedRun(otherTasks.id()), otherTasks);
    }
}

// Order matters here: pausing a checkpoint also restamps it, which can make it the latest of its
// planned task and so change the state that task ends up with.
TEST(WorkbenchRelaunchRecoveryTests, RunningCheckpointsArePausedFirstAndThenDecideTheirPlannedTasks) {
    StoredProjectWorld world;
    const auto task = test::storedTask(world.project, "task");
    using State = PlannedTaskState;
    // Planned tasks: one with a succeeded and a running checkpoint, one running with only a checkpoint of
    // another revision, one succeeded whose latest checkpoint failed, one whose two checkpoints share a
    // time (the first in store order, the newer write, decides), and one queued without checkpoints.
    auto revision =
        test::storedRevision(task.id, 2, PlanRevisionState::active,
                             {State::running, State::running, State::succeeded, State::queued, State::queued});
    const auto otherRevision = test::storedRevision(task.id, 1, PlanRevisionState::superseded);
    const auto earlier = fixtureTime;
    const auto later = fixtureTime + std::chrono::minutes(5);
    // Five minutes after the running checkpoint of the same task. By the seeded times this one
    // would decide and give succeeded; once the running one is paused at hubNow, paused wins.
    const auto succeeded = test::storedCheckpoint(revision, revision.tasks[0], State::succeeded, later);
    const auto running = test::storedCheckpoint(revision, revision.tasks[0], State::running, earlier);
    // Points at the second planned task but belongs to revision 1. If it were counted the task
    // would become succeeded; the expected paused shows that checkpoints are matched by revision
    // as well as by task.
    const auto elsewhere = test::storedCheckpoint(otherRevision, revision.tasks[1], State::succeeded, later);
    const auto failedLast = test::storedCheckpoint(revision, revision.tasks[2], State::failed, later);
    const auto succeededFirst = test::storedCheckpoint(revision, revision.tasks[2], State::succeeded, earlier);
    // The tied pair has equal times and different states, so the expected blocked can come only
    // from the newer write.
    const auto tiedOlderWrite = test::storedCheckpoint(revision, revision.tasks[3], State::succeeded, earlier);
    const auto tiedNewerWrite = test::storedCheckpoint(revision, revision.tasks[3], State::blocked, earlier);
    auto hub = relaunchAfter(world, [&](LocalSQLiteStore& store) {
        store.saveTaskRun(task);
        store.savePlanRevision(otherRevision);
        store.savePlanRevision(revision);
        // The list order is the write order. The tied pair depends on it: swapping the last two
        // would make succeeded the newer write.
        for (const auto& checkpoint :
             {succeeded, running, elsewhere, failedLast, succeededFirst, tiedOlderWrite, tiedNewerWrite}) {
            store.saveTaskCheckpoint(checkpoint);
        }
    });

    const auto& state = hub->state();
    // Looks a checkpoint up by ID and dereferences the result, so the ID must be one of those
    // saved above.
    const auto checkpoint = [&](const Uuid& id) {
        return *std::find_if(state.taskCheckpoints.begin(), state.taskCheckpoints.end(),
                             [&](const TaskCheckpoint& item) { return item.id == id; });
    };
    // The running checkpoint is paused now and saved; the others are neither changed nor saved.
    EXPECT_EQ(checkpoint(running.id).state, State::paused);
    EXPECT_EQ(checkpoint(running.id).updatedAt, hubNow);
    EXPECT_EQ(checkpoint(succeeded.id), succeeded);
    // One save for seven checkpoints: the pause alone is written back.
    EXPECT_EQ(savesOf(world, "saveTaskCheckpoint"), 1u);
    // Paused now, it is the task's latest checkpoint.
    std::vector<State> tasks;
    for (const auto& planned : state.goalPlanRevision->tasks) tasks.push_back(planned.state);
    // Task by task: running becomes paused through its restamped checkpoint; running becomes
    // paused with no checkpoint of this revision; succeeded gives way to the later failed; queued
    // takes blocked from the tie; the last queued has nothing to change it.
    EXPECT_EQ(tasks, (std::vector<State>{State::paused, State::paused, State::failed, State::blocked, State::queued}));

    // The store holds the paused checkpoint and the revision as assembled.
    const auto stored = world.openStore();
    const auto storedCheckpoints = stored->fetchTaskCheckpoints();
    EXPECT_EQ(*std::find_if(storedCheckpoints.begin(), storedCheckpoints.end(),
                            [&](const TaskCheckpoint& item) { return item.id == running.id; }),
              checkpoint(running.id));
    EXPECT_EQ(stored->fetchPlanRevisions().front(), *state.goalPlanRevision);
}

TEST(WorkbenchRelaunchRecoveryTests, LiveTranscriptsStillIdleOrRunningFailWithTheirTexts) {
    using Codex = CodexAppServerTranscriptStatus;
    using Claude = ClaudeCodeSessionStatus;
    struct Case {
        Codex codex;
        Claude claude;
        bool interrupted;
    };
    // Idle counts as interrupted along with running, because a live session waiting between turns
    // lost its process too. Needing input, completed and cancelled are left as they were.
    const std::vector<Case> cases{
        {Codex::idle, Claude::idle, true},
        {Codex::running, Claude::running, true},
        {Codex::needsInput, Claude::completed, false},
        {Codex::completed, Claude::cancelled, false},
    };
    for (const auto& testCase : cases) {
        // The Codex status differs in each case, so it is enough to name the case.
        SCOPED_TRACE(enumString(testCase.codex));
        StoredProjectWorld world;
        const auto task = test::storedTask(world.project, "task");
        auto codex = CodexAppServerTranscript::newSession(task.id, fixtureTime);
        codex.status = testCase.codex;
        auto claude = test::makeClaudeTranscript(task.id, 0);
        claude.projectPath = world.project;
        claude.status = testCase.claude;
        auto hub = relaunchAfter(world, [&](LocalSQLiteStore& store) {
            store.saveTaskRun(task);
            store.saveCodexAppServerTranscript(codex);
            store.saveClaudeCodeSessionTranscript(claude);
        });
        const auto& state = hub->state();
        const auto stored = world.openStore();
        if (!testCase.interrupted) {
            // Untouched means two things: the status is the seeded one, and no save was made that
            // could have rewritten the row with equal content.
            EXPECT_EQ(state.appServerTranscript->status, testCase.codex);
            EXPECT_EQ(state.claudeCodeTranscript->status, testCase.claude);
            EXPECT_EQ(savesOf(world, "saveCodexAppServerTranscript"), 0u);
            EXPECT_EQ(savesOf(world, "saveClaudeCodeSessionTranscript"), 0u);
            continue;
        }
        const auto& live = *state.appServerTranscript;
        EXPECT_EQ(live.status, Codex::failed);
        EXPECT_EQ(live.errorMessage, "The prior live Codex process ended before this app launch.");
        EXPECT_EQ(live.completedAt, hubNow);
        // Guards the call to back() below, which is undefined on an empty list.
        ASSERT_FALSE(live.entries.empty());
        // The text is given twice, as the transcript's error and as its last entry, so it can also
        // be read in the conversation itself.
        EXPECT_EQ(live.entries.back().text, "The prior live Codex process ended before this app launch.");
        const auto& turn = *state.claudeCodeTranscript;
        EXPECT_EQ(turn.status, Claude::failed);
        EXPECT_EQ(turn.errorMessage, "The prior Claude Code process ended before this app launch.");
        EXPECT_EQ(turn.updatedAt, hubNow);
        EXPECT_EQ(turn.completedAt, hubNow);
        // Stored in their reduced forms: failed, the message only as its fingerprint.
        EXPECT_EQ(stored->fetchCodexAppServerTranscripts().front(), LocalSQLiteStore::storedTranscript(live));
        EXPECT_EQ(stored->fetchClaudeCodeSessionTranscripts().front(), LocalSQLiteStore::storedTranscript(turn));
        EXPECT_EQ(savesOf(world, "saveCodexAppServerTranscript"), 1u);
    }
}

// Two different repairs in one launch: a running session of another task is marked as failed, and
// a completed session of the current task is given the model binding it lacks.
TEST(WorkbenchRelaunchRecoveryTests, SessionsOfEveryTaskAreInterruptedOrBoundAndEachSavedOnce) {
    StoredProjectWorld world;
    const auto task = test::storedTask(world.project, "task");
    const auto other = test::storedTask(world.project, "other");
    using Status = CodexAppServerTranscriptStatus;
    const auto otherRunning = test::storedSession(other.id, world.project, Status::running);
    // The last argument leaves the session without a model binding. Its time is ten minutes past
    // fixtureTime, so that a session merely loaded and not restamped would not be expected ahead
    // of it.
    const auto unbound =
        test::storedSession(task.id, world.project, Status::completed, fixtureTime + std::chrono::minutes(10), false);
    auto hub = relaunchAfter(world, [&](LocalSQLiteStore& store) {
        // The other task is saved first so that the hub comes up on "task", the one saved last.
        store.saveTaskRun(other);
        store.saveTaskRun(task);
        store.saveExternalAgentSession(otherRunning);
        store.saveExternalAgentSession(unbound);
    });
    const auto& state = hub->state();
    ASSERT_EQ(state.externalAgentSessionArchive.size(), 2u);
    // Interrupted now, the other task's session is the newest.
    const auto& interrupted = state.externalAgentSessionArchive[0];
    EXPECT_EQ(interrupted.id, otherRunning.id);
    EXPECT_EQ(interrupted.status(), Status::failed);
    EXPECT_EQ(interrupted.transcript.errorMessage, ExternalAgentSession::interruptedMessage);
    EXPECT_EQ(interrupted.updatedAt, hubNow);
    // The archive spans both tasks, while this list holds the current task's sessions, here the
    // unbound one alone.
    ASSERT_EQ(state.externalAgentSessions.size(), 1u);
    const auto& bound = state.externalAgentSessions[0];
    EXPECT_EQ(bound.id, unbound.id);
    // A session stored without a binding is taken for a Codex session in the implementer role; its
    // completed status is not affected.
    EXPECT_EQ(bound.modelBinding, ResolvedModelBinding::legacyCodex(AgentRole::implementer));
    EXPECT_EQ(bound.status(), Status::completed);
    // Two sessions and two saves: one for the interruption and one for the binding, with no second
    // write for either.
    EXPECT_EQ(savesOf(world, "saveExternalAgentSession"), 2u);

    const auto stored = world.openStore()->fetchExternalAgentSessions();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& session : state.externalAgentSessionArchive) {
        // Rows hold the structural copy of a session, so that copy is what is looked up, wherever
        // it stands in the store's order.
        EXPECT_NE(std::find(stored.begin(), stored.end(), session.structuralPersistenceCopy()), stored.end());
    }
}

TEST(WorkbenchRelaunchRecoveryTests, TheSupervisorPausesWhatWasInFlightAndIsSavedInEveryCase) {
    StoredProjectWorld world;
    const auto task = test::storedTask(world.project, "task");
    // The folder is made and then removed, which gives a path inside the world that is certain not
    // to exist.
    const auto gone = world.makeFolder("deleted-project");
    std::filesystem::remove(gone);
    // A checkpoint whose folder is gone pauses for that first, though its thread and worktree are gone too.
    const SupervisorSessionCheckpoint lost(Uuid::random(), std::nullopt, gone, gone + "/worktree",
                                           SupervisorLifecycleState::running, std::nullopt, fixtureTime);
    // This session's project folder exists and it has a thread, so nothing but the relaunch is
    // left as the reason for its pause.
    const SupervisorSessionCheckpoint kept(Uuid::random(), std::string("thread-2"), world.project, std::nullopt,
                                           SupervisorLifecycleState::running, std::nullopt, fixtureTime);
    // Caught in the middle of dispatch, so it must not stay dispatching; the launch pauses it
    // along with the session it belongs to.
    SupervisorQueueItem dispatching;
    dispatching.id = Uuid::random();
    dispatching.sessionID = kept.sessionID;
    dispatching.state = SupervisorQueueItemState::dispatching;
    const SupervisorSnapshot snapshot(Uuid::random(), task.id, world.project, SupervisorLifecycleState::running,
                                      {lost, kept}, {dispatching}, fixtureTime, fixtureTime);
    auto hub = relaunchAfter(world, [&](LocalSQLiteStore& store) {
        store.saveTaskRun(task);
        store.saveSupervisorSnapshot(snapshot);
    });
    const auto& paused = *hub->state().supervisorSnapshot;
    EXPECT_EQ(paused.state, SupervisorLifecycleState::paused);
    EXPECT_EQ(paused.sessions[0].pauseReason, SupervisorPauseReason::missingProject);
    EXPECT_EQ(paused.sessions[1].pauseReason, SupervisorPauseReason::appRelaunch);
    EXPECT_EQ(paused.queueItems[0].state, SupervisorQueueItemState::paused);
    EXPECT_EQ(paused.updatedAt, hubNow);
    // The queue is also handed out by session: the follow-ups kept under this session's ID are the
    // paused items, not the dispatching ones that were stored.
    EXPECT_EQ(hub->state().queuedExternalAgentFollowUps.at(kept.sessionID), paused.queueItems);
    EXPECT_EQ(world.openStore()->fetchSupervisorSnapshots().front(), paused);

    // An empty snapshot is idle, and saved all the same.
    StoredProjectWorld empty;
    const auto emptyTask = test::storedTask(empty.project, "task");
    auto emptyHub = relaunchAfter(empty, [&](LocalSQLiteStore& store) {
        store.saveTaskRun(emptyTask);
        store.saveSupervisorSnapshot(SupervisorSnapshot(Uuid::random(), emptyTask.id, empty.project,
                                                        SupervisorLifecycleState::running, {}, {}, fixtureTime,
                                                        fixtureTime));
    });
    // Stored as running but with no sessions and no queue items, it has nothing to pause and so
    // becomes idle, not paused.
    EXPECT_EQ(emptyHub->state().supervisorSnapshot->state, SupervisorLifecycleState::idle);
    EXPECT_EQ(savesOf(empty, "saveSupervisorSnapshot"), 1u);
    EXPECT_EQ(empty.openStore()->fetchSupervisorSnapshots().front(), *emptyHub->state().supervisorSnapshot);
}

// The plan's own status decides whether its runs are looked at: a planned plan keeps runs that say
// running or verifying exactly as they were.
TEST(WorkbenchRelaunchRecoveryTests, OnlyARunningCrossProjectPlanIsStoppedWithItsRunsMessages) {
    using Run = CrossProjectProjectRunStatus;
    struct Case {
        std::string name;
        CrossProjectPlanStatus status;
        // Empty when the plan was stored with no list of runs at all, which is a different input
        // from an empty list.
        std::optional<std::vector<CrossProjectProjectRun>> runs;
        std::vector<std::pair<Run, std::string>> expected;
        bool stopped;
    };
    // One run in each of five statuses, each with its own message, so the expected list shows
    // which messages are replaced and which survive.
    const std::vector<CrossProjectProjectRun> runs{
        test::projectRun(Run::completed, "merged"), test::projectRun(Run::running, "working"),
        test::projectRun(Run::verifying, "checking"), test::projectRun(Run::queued, "waiting"),
        test::projectRun(Run::blocked, "blocked by hand")};
    // Two texts for two situations: work that had begun and was cut off, and work that was queued
    // and never dispatched.
    const std::string interrupted(WorkbenchRelaunchRecovery::projectRunInterruptedMessage);
    const std::string undispatched(WorkbenchRelaunchRecovery::queuedProjectRunBlockedMessage);
    const std::vector<Case> cases{
        {"a running plan",
         CrossProjectPlanStatus::running,
         runs,
         {{Run::completed, "merged"},
          {Run::needsAttention, interrupted},
          {Run::needsAttention, interrupted},
          {Run::blocked, undispatched},
          {Run::blocked, "blocked by hand"}},
         true},
        {"a running plan without runs", CrossProjectPlanStatus::running, std::nullopt, {}, true},
        {"a planned plan whose runs say running", CrossProjectPlanStatus::planned, runs, {}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StoredProjectWorld world;
        const auto task = test::storedTask(world.project, "task");
        auto plan = recordOf<CrossProjectOrchestrationPlan>(task.id);
        plan.status = testCase.status;
        plan.projectRuns = testCase.runs;
        auto hub = relaunchAfter(world, [&](LocalSQLiteStore& store) {
            store.saveTaskRun(task);
            store.saveCrossProjectOrchestrationPlan(plan);
        });
        const auto& restored = *hub->state().crossProjectPlan;
        // Holds in all three cases, whether the plan was stopped and saved or left alone.
        EXPECT_EQ(world.openStore()->fetchCrossProjectOrchestrationPlans().front(), restored);
        if (!testCase.stopped) {
            EXPECT_EQ(restored, plan);
            EXPECT_EQ(savesOf(world, "saveCrossProjectOrchestrationPlan"), 0u);
            continue;
        }
        EXPECT_EQ(restored.status, CrossProjectPlanStatus::needsAttention);
        EXPECT_EQ(restored.updatedAt, hubNow);
        // Also checked for the plan stored without runs: stopping it turns the missing list into
        // an empty one, which then matches the empty expectation.
        ASSERT_TRUE(restored.projectRuns.has_value());
        std::vector<std::pair<Run, std::string>> seen;
        for (const auto& run : *restored.projectRuns) seen.emplace_back(run.status, run.message);
        // In order: merged stays completed; the running and verifying runs need attention with the
        // interrupted text; the queued run is blocked with its own text; the run blocked by hand
        // keeps its message.
        EXPECT_EQ(seen, testCase.expected);
    }
}

// The rules work on the hub's state first and save afterwards, so a failed save leaves the hub
// showing stopped work while the row still says running. That row is what lets the next launch
// apply the same rule again.
TEST(WorkbenchRelaunchRecoveryTests, ARuleWhoseSaveFailsChangesNothingStoredAndAppliesAgainNextLaunch) {
    StoredProjectWorld world;
    const auto seeded = test::seedEveryKind(*world.openStore(), world.project);
    // Set after seeding, since the seeding needs these same saves to succeed.
    world.calls->fail("saveExecutionRun");
    world.calls->fail("saveCodexAppServerTranscript");
    {
        // The block ends this launch before the next one begins on the same database.
        auto hub = world.start();
        EXPECT_EQ(hub->state().executionRun->status, TraceStatus::needsAttention);
        EXPECT_EQ(hub->state().appServerTranscript->status, CodexAppServerTranscriptStatus::failed);
        const auto stored = world.openStore();
        // The row equals the seeded run in full, so the failed save left no partial change behind.
        EXPECT_EQ(stored->fetchExecutionRuns().front(), seeded.run);
        EXPECT_EQ(stored->fetchCodexAppServerTranscripts().front().status, CodexAppServerTranscriptStatus::running);
        // The other rules' saves went through.
        EXPECT_EQ(stored->fetchCrossProjectOrchestrationPlans().front().status, CrossProjectPlanStatus::needsAttention);
    }
    // Lets saves succeed again and empties the log, so the counts below start at zero for the
    // second launch.
    world.calls->succeed();
    world.calls->forget();
    auto hub = world.start();
    // One save each: both rules found their rows still running and this time wrote the result.
    EXPECT_EQ(savesOf(world, "saveExecutionRun"), 1u);
    EXPECT_EQ(savesOf(world, "saveCodexAppServerTranscript"), 1u);
    const auto stored = world.openStore();
    EXPECT_EQ(stored->fetchExecutionRuns().front(), *hub->state().executionRun);
    EXPECT_EQ(stored->fetchCodexAppServerTranscripts().front().status, CodexAppServerTranscriptStatus::failed);
}

TEST(WorkbenchRelaunchRecoveryTests, ASecondLaunchFindsNothingLeftToStop) {
    StoredProjectWorld world;
    test::seedEveryKind(*world.openStore(), world.project);
    // Takes the stored IDs and payloads as raw text from the eight tables the recovery rules
    // concern, bypassing the store's own decoding so that any change in the written form would
    // show.
    const auto rows = [&] {
        const test::RawDatabase raw(world.databasePath());
        std::vector<std::vector<std::optional<std::string>>> all;
        for (const auto& table :
             {"execution_runs", "task_checkpoints", "plan_revisions", "codex_app_server_transcripts",
              "claude_code_session_transcripts", "external_agent_sessions", "supervisor_snapshots",
              "cross_project_orchestration_plans"}) {
            // Ordering by ID gives the same row the same index in both snapshots, however often it
            // was rewritten in between.
            auto some = raw.rows(std::string("SELECT id, payload FROM ") + table + " ORDER BY id;");
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    };
    // Starts the first launch and ends it at once; what it stopped is already in the store by
    // then.
    world.start().reset();
    const auto afterFirst = rows();

    world.calls->forget();
    // Moves the clock so that a record stamped again gets a different time. At an unchanged time a
    // restamped row would look the same as an untouched one.
    world.clock->advance(std::chrono::hours(1));
    auto hub = world.start();
    // Only the two records every restore saves are written again; nothing else needed stopping.
    EXPECT_EQ(savesOf(world, "saveExecutionRun") + savesOf(world, "saveTaskCheckpoint") +
                  savesOf(world, "saveCodexAppServerTranscript") + savesOf(world, "saveClaudeCodeSessionTranscript") +
                  savesOf(world, "saveExternalAgentSession") + savesOf(world, "saveCrossProjectOrchestrationPlan"),
              0u);
    // This save writes the content the row already had, so it adds nothing to the number of
    // differing rows below.
    EXPECT_EQ(savesOf(world, "savePlanRevision"), 1u);
    EXPECT_EQ(savesOf(world, "saveSupervisorSnapshot"), 1u);
    const auto& state = hub->state();
    EXPECT_EQ(state.executionRun->status, TraceStatus::needsAttention);
    EXPECT_EQ(state.appServerTranscript->status, CodexAppServerTranscriptStatus::failed);
    EXPECT_EQ(state.crossProjectPlan->status, CrossProjectPlanStatus::needsAttention);
    // The supervisor's snapshot is restamped; every other row stands as the first launch left it.
    auto afterSecond = rows();
    // Must hold before the loop, which uses one index for both lists; it also shows that the
    // second launch added and removed no row.
    ASSERT_EQ(afterSecond.size(), afterFirst.size());
    std::size_t differing = 0;
    for (std::size_t index = 0; index < afterFirst.size(); ++index) {
        if (afterFirst[index] != afterSecond[index]) ++differing;
    }
    // The one differing row is the supervisor's snapshot, whose update time moved on by the hour
    // added to the clock.
    EXPECT_EQ(differing, 1u);
}

}  // namespace
}  // namespace tolvarine
