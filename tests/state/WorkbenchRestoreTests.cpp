// The restore on a real project store: which rows each step takes, what it leaves when it takes none or its
// fetch fails, and how a store that cannot be read is handled. Stores are filled through the store itself,
// and by SQL where a test needs a row that does not decode.
#include "StoredProject.hpp"

#include "planning/GoalPlanLegacyProjection.hpp"
#include "state/WorkbenchRelaunchRecovery.hpp"
#include "state/WorkbenchRestore.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::fixtureTime;
using test::HubWorld;
using test::makeContextPack;
using test::makeEvaluation;
using test::makeEvent;
using test::makeRun;
using test::recordOf;
using test::sameField;
using test::StoredProjectWorld;
using F = WorkbenchField;

using test::hubNow;

/// What a step leaves in its fields when it takes no row, or when its fetch fails.
enum class Column { unchanged, emptied, defaultSettings };

/// The fields that hold neither the value before the restore nor the one a restore reads: the plan's
/// reconciliation draws new ids at every restore.
const WorkbenchFieldSet drawnAnew{F::planReconciliation};

// The test saves at least one row of every kind, and the hub's start does the whole restore. The
// checks then run in two halves: first what came back for the task, then what was changed because
// work from an earlier process cannot still be going on.
TEST(WorkbenchRestoreTests, EveryKindComesBackForTheTaskSavedLastAndItsDeadWorkIsStopped) {
    StoredProjectWorld world;
    // The returned pointer is a temporary, released at the end of this statement, so the test
    // keeps no store of its own open while the hub runs on the same database.
    const auto seeded = test::seedEveryKind(*world.openStore(), world.project);

    auto hub = world.start();
    const auto& state = hub->state();
    EXPECT_TRUE(hub->hasStore());
    EXPECT_TRUE(hub->unloadedFields().empty());
    EXPECT_EQ(state.taskRun, seeded.task);
    EXPECT_EQ(state.contextPack.taskID, seeded.task.id);
    EXPECT_EQ(state.verificationReport.docsStatus, "current");
    // The size is asserted, not just expected, wherever an element is read next: a fatal failure
    // leaves the test before the index could reach past the end.
    ASSERT_EQ(state.syncRecords.size(), 1u);
    EXPECT_EQ(state.syncRecords[0].entityID, seeded.task.id);
    EXPECT_EQ(state.customModels.size(), 1u);
    EXPECT_EQ(state.roleModelBindings.size(), 1u);
    EXPECT_EQ(state.projectModelSettings.maximumConversationTurns, 7);
    EXPECT_EQ(state.projectModelSettingsDraft, state.projectModelSettings);
    ASSERT_TRUE(state.diffReviewReport.has_value());
    ASSERT_EQ(state.diffReviewComments.size(), 1u);
    EXPECT_EQ(state.diffReviewComments[0].taskID, seeded.task.id);
    // The count comes from a store call of its own (countEvalTraces in the failure table below),
    // so it can be 2 although the state holds a single trace.
    EXPECT_EQ(state.traceHistoryCount, 2);
    ASSERT_TRUE(state.evalTrace.has_value());
    EXPECT_EQ(state.evalTrace->taskID, seeded.task.id);
    ASSERT_TRUE(state.executionRun.has_value());
    EXPECT_EQ(state.executionRun->id(), seeded.run.id());
    // The restored event, then the two the plan checks of the routes' refresh recorded (below).
    ASSERT_EQ(state.executionEvents.size(), 3u);
    EXPECT_EQ(state.executionEvents[1].name, "task.update.proposed");
    EXPECT_EQ(state.executionEvents[2].name, "task.check");
    ASSERT_TRUE(state.runEvaluation.has_value());
    EXPECT_EQ(state.runEvaluation->runID, seeded.run.id());
    EXPECT_EQ(state.knowledgeSources.size(), 1u);
    EXPECT_EQ(state.knowledgeCards.size(), 1u);
    EXPECT_EQ(state.knowledgeLinks.size(), 1u);
    EXPECT_TRUE(state.knowledgeSnapshot.has_value());
    EXPECT_EQ(state.regressionCases.size(), 1u);
    EXPECT_TRUE(state.pullRequestRecord.has_value());
    EXPECT_EQ(state.remoteReviewComments.size(), 1u);
    EXPECT_EQ(state.pullRequestChecks.size(), 1u);
    EXPECT_TRUE(state.promptAssembly.has_value());
    EXPECT_TRUE(state.harnessReport.has_value());
    ASSERT_EQ(state.goalPlanHistory.size(), 1u);
    ASSERT_TRUE(state.goalPlanRevision.has_value());
    // The coding plan is the active revision's projection, not the stored one.
    const test::FixedClock projectionClock(hubNow);
    // Whole plans are compared, so the expected projection is made with a clock fixed at hubNow
    // and not with the real time, which would differ from run to run.
    EXPECT_EQ(state.multiAgentPlan, GoalPlanLegacyProjection(&projectionClock).codingPlan(*state.goalPlanRevision));
    // The routes' refresh after the restore finds the stored selection outdated, selects again, makes the
    // plan stale and checks it again: eight results and an update proposal follow the restored ones.
    EXPECT_EQ(state.goalPlanRevision->state, PlanRevisionState::stale);
    // One restored result and the eight of the new check make nine. In the same way one restored
    // proposal and the new one make two.
    EXPECT_EQ(state.taskCheckResults.size(), 9u);
    EXPECT_EQ(state.taskUpdateProposals.size(), 2u);
    EXPECT_FALSE(state.modelSelectionRecords.empty());
    EXPECT_TRUE(state.planReconciliation.has_value());
    EXPECT_TRUE(state.chiefBrief.has_value());
    EXPECT_TRUE(state.chiefDecisionLedger.has_value());
    EXPECT_TRUE(state.managedWorktrees.size() == 1u && state.combinedDiffReview.has_value());
    // The roster held the project: nothing was added.
    ASSERT_EQ(state.orchestrationProjects.size(), 1u);
    EXPECT_EQ(state.orchestrationProjects[0].id, seeded.rosterEntry.id);

    // Nothing that the store described as running is running now.
    EXPECT_EQ(state.executionRun->status, TraceStatus::needsAttention);
    // The stopped state depends on the kind: the run and the cross-project plan go to
    // needsAttention, planned tasks, checkpoints, the supervisor and its queue items to paused,
    // and transcripts and agent sessions to failed. A new kind of running work needs its own check
    // here.
    EXPECT_EQ(state.goalPlanRevision->tasks[0].state, PlannedTaskState::paused);
    ASSERT_EQ(state.taskCheckpoints.size(), 1u);
    // The checkpoint must agree with the planned task above. If only one of the two were paused,
    // the plan and its checkpoint would describe different progress.
    EXPECT_EQ(state.taskCheckpoints[0].state, PlannedTaskState::paused);
    EXPECT_EQ(state.appServerTranscript->status, CodexAppServerTranscriptStatus::failed);
    EXPECT_EQ(state.claudeCodeTranscript->status, ClaudeCodeSessionStatus::failed);
    // The archive holds the sessions of every task, while externalAgentSessions holds those of the
    // restored task alone. That is why the same store gives two entries here and one below.
    ASSERT_EQ(state.externalAgentSessionArchive.size(), 2u);
    EXPECT_EQ(state.externalAgentSessionArchive[0].id, seeded.session.id);
    EXPECT_EQ(state.externalAgentSessionArchive[0].status(), CodexAppServerTranscriptStatus::failed);
    ASSERT_EQ(state.externalAgentSessions.size(), 1u);
    EXPECT_EQ(state.externalAgentSessions[0].id, seeded.session.id);
    EXPECT_EQ(state.supervisorSnapshot->state, SupervisorLifecycleState::paused);
    ASSERT_EQ(state.queuedExternalAgentFollowUps.size(), 1u);
    // The map is keyed by session ID. Both at() calls throw when the key or the item is missing,
    // which the test framework reports as a failure instead of reading a default item.
    EXPECT_EQ(state.queuedExternalAgentFollowUps.at(seeded.session.id).at(0).state, SupervisorQueueItemState::paused);
    EXPECT_EQ(state.crossProjectPlan->status, CrossProjectPlanStatus::needsAttention);
    EXPECT_EQ(state.statusMessage, "Ready");
}

// The hub is given recognisable values in every restored field and then restores from empty
// tables. Each field must then show one of four outcomes: kept, emptied, replaced by default
// settings, or, for the ledger, copied from the trace.
TEST(WorkbenchRestoreTests, AStepThatTakesNoRowLeavesOrEmptiesItsFieldsAsItsRuleSays) {
    StoredProjectWorld world;
    auto hub = world.start();
    // A trace the hub holds already carries a ledger, which the ledger step copies.
    auto before = test::sentinelState();
    // The random task ID makes this ledger differ from the one the sentinel state holds in
    // chiefDecisionLedger, so a copy from the trace can be told from a field left alone.
    before.evalTrace->decisionLedger = recordOf<ChiefDecisionLedger>(Uuid::random());
    hub->publish(before, WorkbenchRestore::restoredFields());
    // The comparison state is read back from the hub after publishing, so the later checks compare
    // with what the hub really held just before the restore.
    before = hub->state();

    // The roster entry the start-up added goes, so that every table is empty.
    test::RawDatabase(world.databasePath()).exec("DELETE FROM orchestration_projects;");
    // This is the second restore of the same hub. The first ran at its start, before the sentinel
    // values were published, and so could not show whether a field is kept or emptied.
    hub->restorePersistedState();

    // A field not listed here and not handled by a branch below is expected to keep its value, so
    // a field added to restoredFields() is tested as kept until it is listed. Having no row is not
    // the same as a failed fetch: diffReviewComments is emptied here but left unchanged in the
    // failure table.
    const WorkbenchFieldSet emptied{F::roleModelBindings,     F::diffReviewComments,
                                    F::knowledgeSources,      F::knowledgeCards,
                                    F::knowledgeLinks,        F::knowledgeSnapshot,
                                    F::regressionCases,       F::goalPlanHistory,
                                    F::goalPlanRevision,      F::taskCheckResults,
                                    F::taskCheckpoints,       F::taskUpdateProposals,
                                    F::managedWorktrees,      F::externalAgentSessionArchive,
                                    F::externalAgentSessions, F::orchestrationProjects,
                                    F::traceHistoryCount};
    const auto& state = hub->state();
    for (const auto field : WorkbenchRestore::restoredFields().fields()) {
        SCOPED_TRACE(std::string(workbenchFieldName(field)));
        if (emptied.contains(field)) {
            EXPECT_TRUE(sameField(state, WorkbenchState{}, field));
        } else if (field == F::projectModelSettings || field == F::projectModelSettingsDraft) {
            // These are the built-in defaults: 20 turns, and 262,144 bytes, which is 256 times
            // 1,024. The draft must equal the settings, or the user would seem to have an unsaved
            // edit straight after a restore.
            EXPECT_EQ(state.projectModelSettings.maximumConversationTurns, 20);
            EXPECT_EQ(state.projectModelSettings.maximumConversationBytes, 262'144);
            EXPECT_EQ(state.projectModelSettingsDraft, state.projectModelSettings);
        } else if (field == F::chiefDecisionLedger) {
            // No trace row exists, so the hub keeps its own trace, and with no ledger row the
            // ledger step falls back to the ledger inside that trace. The expected value therefore
            // comes from evalTrace and not from the old chiefDecisionLedger.
            EXPECT_EQ(state.chiefDecisionLedger, before.evalTrace->decisionLedger);
        } else {
            EXPECT_TRUE(sameField(state, before, field));
        }
    }
    // The default settings are not saved, and nothing was stopped, so nothing was written.
    hub->storeWriter()->flush();
    // The flush has to come before this read: a write of the default settings that was still
    // queued would otherwise be missed, and the check would pass for the wrong reason.
    EXPECT_TRUE(world.openStore()->fetchProjectModelSettings().empty());
}

// Each case runs the restore twice from the same state, once undisturbed as the reference and once
// with a single store call failing. Fields of the failed step follow the rule in its case, and
// every other field must match the reference.
TEST(WorkbenchRestoreTests, EachFailingFetchLeavesItsFieldsAsItsRuleSaysAndTheOtherStepsRestore) {
    struct Case {
        // The store call to fail, by the name that the injected failures are keyed on.
        std::string operation;
        WorkbenchFieldSet fields;
        Column column;
        /// Steps skipped for want of what the failed step takes: their fields keep their values too.
        WorkbenchFieldSet skipped = {};
    };
    // Some steps need more than one call: fetchEvalTraces and countEvalTraces list the same three
    // fields, because the step takes nothing unless both succeed. fetchTaskRuns has no case here,
    // since its failure makes the whole store unavailable, as later tests show.
    const std::vector<Case> cases{
        {"fetchContextPacks", {F::contextPack}, Column::unchanged},
        {"fetchVerificationReports", {F::verificationReport}, Column::unchanged},
        {"fetchSyncRecords", {F::syncRecords}, Column::unchanged},
        {"fetchUserModelEndpoints", {F::customModels}, Column::unchanged},
        {"fetchRoleModelBindings", {F::roleModelBindings}, Column::emptied},
        {"fetchProjectModelSettings", {F::projectModelSettings, F::projectModelSettingsDraft}, Column::defaultSettings},
        {"fetchDiffReviewReports", {F::diffReviewReport}, Column::unchanged},
        {"fetchDiffReviewComments", {F::diffReviewComments}, Column::unchanged},
        {"fetchEvalTraces", {F::evalTrace, F::agentWorkResults, F::traceHistoryCount}, Column::unchanged},
        {"countEvalTraces", {F::evalTrace, F::agentWorkResults, F::traceHistoryCount}, Column::unchanged},
        {"fetchExecutionRuns", {F::executionRun}, Column::unchanged, {F::executionEvents, F::runEvaluation}},
        {"fetchExecutionEvents", {F::executionEvents}, Column::emptied},
        {"fetchRunEvaluations", {F::runEvaluation}, Column::emptied},
        {"fetchKnowledgeSources", {F::knowledgeSources}, Column::emptied},
        {"fetchKnowledgeCards", {F::knowledgeCards}, Column::emptied},
        {"fetchKnowledgeLinks", {F::knowledgeLinks}, Column::emptied},
        {"fetchKnowledgeSnapshots", {F::knowledgeSnapshot}, Column::unchanged},
        {"fetchRegressionCases", {F::regressionCases}, Column::unchanged},
        {"fetchPullRequestRecords",
         {F::pullRequestRecord},
         Column::unchanged,
         {F::remoteReviewComments, F::pullRequestChecks}},
        {"fetchRemoteReviewComments", {F::remoteReviewComments}, Column::unchanged},
        {"fetchPullRequestCheckSnapshots", {F::pullRequestChecks}, Column::unchanged},
        {"fetchPromptAssemblies", {F::promptAssembly}, Column::unchanged},
        {"fetchHarnessExecutionReports", {F::harnessReport}, Column::unchanged},
        // The plan assembly projects the current revision into the coding plan all the same.
        {"fetchMultiAgentCodingPlans", {}, Column::unchanged},
        // The hub's own revision is then assembled again (steps 29 and 30 run on it).
        {"fetchPlanRevisions", {F::goalPlanHistory}, Column::unchanged},
        {"fetchTaskCheckResults", {F::taskCheckResults}, Column::emptied},
        {"fetchTaskCheckpoints", {F::taskCheckpoints}, Column::emptied},
        {"fetchTaskUpdateProposals", {F::taskUpdateProposals}, Column::emptied},
        {"fetchModelSelectionRecords", {F::modelSelectionRecords}, Column::emptied},
        {"fetchProjectChiefBriefs", {F::chiefBrief}, Column::unchanged},
        // The restored trace carries no ledger, so the ledger stays.
        {"fetchChiefDecisionLedgers", {F::chiefDecisionLedger}, Column::unchanged},
        {"fetchCodexAppServerTranscripts", {F::appServerTranscript}, Column::unchanged},
        {"fetchClaudeCodeSessionTranscripts", {F::claudeCodeTranscript}, Column::unchanged},
        {"fetchManagedWorktrees", {F::managedWorktrees}, Column::unchanged},
        {"fetchCombinedDiffReviewReports", {F::combinedDiffReview}, Column::unchanged},
        {"fetchExternalAgentSessions", {F::externalAgentSessionArchive, F::externalAgentSessions}, Column::unchanged},
        {"fetchSupervisorSnapshots", {F::supervisorSnapshot, F::queuedExternalAgentFollowUps}, Column::unchanged},
        {"fetchOrchestrationProjects", {F::orchestrationProjects}, Column::unchanged},
        {"fetchCrossProjectOrchestrationPlans", {F::crossProjectPlan}, Column::unchanged},
    };

    StoredProjectWorld world;
    test::seedEveryKind(*world.openStore(), world.project);
    // This start already restores and stops the dead work, so the cases below begin from a hub
    // that has settled, and its current revision can be borrowed for the sentinel state.
    auto hub = world.start();
    // The reference restore uses the hub's own supervisor coordinator, so both restores work with
    // the same one and a difference can only come from the failed call.
    const auto supervisorCoordinator = hub->services().supervisorCoordinator;
    const test::FixedClock wholeSecondClock(hubNow);
    // Every field the restore writes holds a value no step reads or falls back to, but the current
    // revision: a failed revision fetch leaves it, and the steps after assemble it again.
    auto sentinel = test::sentinelState();
    sentinel.goalPlanRevision = hub->state().goalPlanRevision;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.operation);
        // The sentinel goes in again for every case. Without this, a field left unchanged by one
        // case would still hold what the previous case restored, and the two outcomes could not be
        // told apart.
        hub->publish(sentinel, WorkbenchRestore::restoredFields());
        // Writes still queued from the case before must reach the database first, or the reference
        // and the hub's own restore could read different rows.
        hub->storeWriter()->flush();
        const auto before = hub->state();
        // What a restore that fails nothing makes of the same store and state.
        const auto reader = world.openStore();
        // The reference is computed before the failure is switched on, and it returns a new state
        // without touching the hub. It starts from the same state the hub holds, because fields
        // without a row keep their earlier value.
        const auto restored = WorkbenchRestore(supervisorCoordinator, wholeSecondClock, {}).run(*reader, before).state;

        // The failure is active for the hub's restore alone. It is lifted straight afterwards so
        // that the next round can write, flush and compute its reference normally.
        world.calls->fail(testCase.operation);
        hub->restorePersistedState();
        world.calls->succeed();

        const auto& state = hub->state();
        // One failing fetch does not cost the hub its store: saving goes on, unlike after a task
        // list that cannot be read.
        EXPECT_TRUE(hub->hasStore());
        for (const auto field : WorkbenchRestore::restoredFields().fields()) {
            SCOPED_TRACE(std::string(workbenchFieldName(field)));
            if (drawnAnew.contains(field)) continue;
            if (testCase.fields.contains(field)) {
                switch (testCase.column) {
                    case Column::unchanged:
                        EXPECT_TRUE(sameField(state, before, field));
                        break;
                    case Column::emptied:
                        EXPECT_TRUE(sameField(state, WorkbenchState{}, field));
                        break;
                    case Column::defaultSettings:
                        EXPECT_EQ(state.projectModelSettings.maximumConversationTurns, 20);
                        // The turn count alone shows that defaults were used. The differing ID
                        // shows that they are a new record and not the stored settings with some
                        // values reset.
                        EXPECT_NE(state.projectModelSettings.id, restored.projectModelSettings.id);
                        EXPECT_EQ(state.projectModelSettingsDraft, state.projectModelSettings);
                        break;
                }
            } else if (testCase.skipped.contains(field)) {
                // A skipped step had nothing to work from. When fetchExecutionRuns fails, for
                // example, there is no run whose events or evaluation could be fetched, so both
                // fields keep what they held.
                EXPECT_TRUE(sameField(state, before, field));
            } else {
                // This is the isolation check: a failure must not change any field outside its own
                // step and the steps that depend on it.
                EXPECT_TRUE(sameField(state, restored, field));
            }
        }
        // The fields of the failed fetch are known not to hold what is stored.
        auto expectedUnloaded = testCase.fields - WorkbenchFieldSet{F::traceHistoryCount};
        // When fetchEvalTraces fails, for example, evalTrace and agentWorkResults are reported as
        // unloaded, but traceHistoryCount is not, although it kept its old value too. Fields of
        // skipped steps are not reported either, since their own fetch never failed.
        EXPECT_EQ(hub->unloadedFields(), expectedUnloaded);
        // A failed fetch shows in unloadedFields() and not in the status line, which keeps its
        // text.
        EXPECT_EQ(state.statusMessage, before.statusMessage);
    }
}

TEST(WorkbenchRestoreTests, AFailedLedgerFetchTakesTheLedgerOfTheRestoredTrace) {
    StoredProjectWorld world;
    const auto seeded = test::seedEveryKind(*world.openStore(), world.project);
    auto hub = world.start();
    // A trace document that carries a ledger, as no encoder of the trace writes it, saved after the open.
    auto trace = test::storedTrace(seeded.task.id);
    const auto ledger = recordOf<ChiefDecisionLedger>(seeded.task.id);
    auto document = json::encode(trace);
    document["decisionLedger"] = json::encode(ledger);
    // The timestamp in 2030 makes this the newest trace row, so the restore picks it over the
    // traces that were seeded earlier.
    test::RawDatabase(world.databasePath())
        .insertDocument("eval_traces", trace.id.text(), document.dump(), "2030-01-01T00:00:00Z");

    // The order of the passes matters: the first needs a stored ledger whose fetch fails, and the
    // second deletes the ledger rows for good.
    for (const bool ledgerStored : {true, false}) {
        SCOPED_TRACE(ledgerStored ? "the ledger fetch fails" : "no ledger is stored");
        if (ledgerStored) {
            world.calls->fail("fetchChiefDecisionLedgers");
        } else {
            test::RawDatabase(world.databasePath()).exec("DELETE FROM chief_decision_ledgers;");
        }
        hub->restorePersistedState();
        world.calls->succeed();
        EXPECT_EQ(hub->state().evalTrace->id, trace.id);
        // Both ways of having no ledger row to use lead to the same fallback. In the failure table
        // the field stays as it was only because the restored trace there carries no ledger.
        EXPECT_EQ(hub->state().chiefDecisionLedger, ledger);
    }
}

TEST(WorkbenchRestoreTests, OneUndecodableRowFailsOnlyItsOwnStep) {
    StoredProjectWorld world;
    const auto seeded = test::seedEveryKind(*world.openStore(), world.project);
    // The ID is a number where the rest of the store uses text IDs, so decoding this row fails
    // although the JSON itself is well formed.
    test::RawDatabase(world.databasePath()).insertDocument("knowledge_links", Uuid::random().text(), R"({"id": 42})");

    auto hub = world.start();
    const auto& state = hub->state();
    // A list is taken whole or not at all: the valid link seeded before is given up together with
    // the broken one, and the field is emptied.
    EXPECT_TRUE(state.knowledgeLinks.empty());
    EXPECT_EQ(hub->unloadedFields(), WorkbenchFieldSet{F::knowledgeLinks});
    EXPECT_EQ(state.taskRun, seeded.task);
    EXPECT_EQ(state.taskCheckpoints.size(), 1u);
    EXPECT_FALSE(state.modelSelectionRecords.empty());
    EXPECT_EQ(state.crossProjectPlan->id, seeded.plan.id);
    // A row that does not decode is not a store failure, so no error is shown and the hub goes on
    // using the store.
    EXPECT_FALSE(state.stateStoreErrorMessage.has_value());
}

TEST(WorkbenchRestoreTests, AnUnreadableTaskListIsAStoreThatCannotOpenAndNothingIsSavedOverIt) {
    StoredProjectWorld world;
    const auto task = test::storedTask(world.project, "The user's task");
    world.openStore()->saveTaskRun(task);
    // The newest row does not decode, so the whole list fails.
    test::RawDatabase(world.databasePath())
        .insertDocument("task_runs", Uuid::random().text(), R"({"title": "sk-live-0123456789abcdefghijklmnop"})",
                        "2030-01-01T00:00:00Z");

    // The second launch shows that the first left the database as it was: if the first had saved a
    // fresh task, the second would meet different rows.
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        auto hub = world.start();
        const auto& state = hub->state();
        EXPECT_FALSE(hub->hasStore());
        ASSERT_TRUE(state.stateStoreErrorMessage.has_value());
        EXPECT_TRUE(state.stateStoreErrorMessage->starts_with("local state unavailable: "))
            << *state.stateStoreErrorMessage;
        EXPECT_EQ(state.stateStoreErrorMessage->find("sk-live"), std::string::npos);
        // The roster inspection of the project, added anew, reported last; the store's failure stays in view.
        EXPECT_TRUE(state.statusMessage.ends_with("; " + *state.stateStoreErrorMessage)) << state.statusMessage;
        // Nothing was restored, and nothing of the fresh task reaches the store.
        EXPECT_EQ(state.taskRun.title, "stored local execution loop");
        // Saving is asked for explicitly and the hub is settled afterwards, so a write that
        // wrongly got through would already be in the tables when they are counted.
        hub->saveCurrentState();
        HubWorld::settle(*hub);
    }
    test::RawDatabase database(world.databasePath());
    // The two rows are the user's task and the one that does not decode. The fresh task, its
    // context pack and the roster entry added at the start stay in memory only.
    EXPECT_EQ(database.integer("SELECT COUNT(*) FROM task_runs;"), 2);
    EXPECT_EQ(database.integer("SELECT COUNT(*) FROM context_packs;"), 0);
    EXPECT_EQ(database.integer("SELECT COUNT(*) FROM orchestration_projects;"), 0);
}

TEST(WorkbenchRestoreTests, AStoreFailingEveryCallRestoresNothingAndSavesNothing) {
    StoredProjectWorld world;
    const auto seeded = test::seedEveryKind(*world.openStore(), world.project);
    // The failures begin after the seeding, so the database is complete and only the hub's access
    // to it fails.
    world.calls->failEveryCall();

    auto hub = world.start();
    const auto& state = hub->state();
    EXPECT_FALSE(hub->hasStore());
    EXPECT_EQ(state.stateStoreErrorMessage,
              "local state unavailable: injected failure of fetchTaskRuns with [REDACTED]");
    // The hub works on a fresh task of its own. Its ID must not be the stored one, or a later save
    // could overwrite the user's row.
    EXPECT_NE(state.taskRun.id, seeded.task.id);
    EXPECT_FALSE(state.executionRun.has_value());
    hub->saveCurrentState();
    HubWorld::settle(*hub);
    // The hub is destroyed while every call still fails, so nothing it does on closing can change
    // the rows compared below.
    hub.reset();

    // The store kept every row as it was: the dead run still reads as running until a launch can read it.
    world.calls->succeed();
    const auto reader = world.openStore();
    EXPECT_EQ(reader->fetchTaskRuns().front(), seeded.task);
    // The stored run equals the seeded one, still marked as running. Work is stopped only by a
    // launch that could read it, which the second hub then does.
    EXPECT_EQ(reader->fetchExecutionRuns().front(), seeded.run);
    auto hub2 = world.start();
    EXPECT_EQ(hub2->state().taskRun, seeded.task);
    EXPECT_EQ(hub2->state().executionRun->status, TraceStatus::needsAttention);
}

/// A store filled by `fill`, restored by a hub started on it.
template <typename Fill>
std::unique_ptr<WorkbenchViewModel> startOn(StoredProjectWorld& world, Fill fill) {
    {
        // The inner block releases this handle before the hub starts, so the hub is the one to
        // open the filled store next.
        const auto store = world.openStore();
        fill(*store);
    }
    return world.start();
}

TEST(WorkbenchRestoreTests, PerTaskRecordsAreTakenFromTheTaskSavedLastOnly) {
    StoredProjectWorld world;
    const auto first = test::storedTask(world.project, "first");
    const auto second = test::storedTask(world.project, "second");
    const auto third = test::storedTask(world.project, "third");
    auto hub = startOn(world, [&](LocalSQLiteStore& store) {
        store.saveTaskRun(first);
        store.saveTaskRun(third);
        // The task saved last is the one restored, not the last one created: saving first, third,
        // second makes the second task current.
        store.saveTaskRun(second);
        // The third task's pack is newer than the second's: the newest pack is not of the task.
        store.saveContextPack(makeContextPack(second.id, 1));
        store.saveContextPack(makeContextPack(third.id, 1));
        // The third task's report is also the newer row, but this step looks for the newest report
        // of the restored task, so it still finds the second's. The context pack step looks at the
        // newest pack alone and takes nothing when that belongs to another task.
        store.saveDiffReviewReport(recordOf<DiffReviewReport>(second.id));
        store.saveDiffReviewReport(recordOf<DiffReviewReport>(third.id));
    });
    const auto& state = hub->state();
    // Saved in one second, the later write is the newer row.
    EXPECT_EQ(state.taskRun, second);
    EXPECT_NE(state.contextPack.taskID, second.id);
    EXPECT_EQ(state.contextPack.evidence.size(), 2u);
    ASSERT_TRUE(state.diffReviewReport.has_value());
    EXPECT_EQ(state.diffReviewReport->taskID, second.id);
}

// Each push to a pull request is a record of its own: the comments kept with the earlier ones come back as the
// pull request's, and those of another pull request of the task, or of another task, do not.
TEST(WorkbenchRestoreTests, TheCommentsOfEveryPushToThePullRequestComeBackAsItsOwn) {
    StoredProjectWorld world;
    const auto task = test::storedTask(world.project, "task");
    const auto pullRequest = [&](std::int64_t number, const Uuid& taskID) {
        auto record = recordOf<PullRequestRecord>(taskID);
        record.repository = {"github.com", "octo", "widgets"};
        record.number = number;
        return record;
    };
    // The records differ from the current one in one respect each: an earlier push of the same
    // pull request, another number (6 instead of 7), and the same number under another task. Only
    // the first may share its comments with the current record.
    const auto firstPush = pullRequest(7, task.id);
    const auto earlierPullRequest = pullRequest(6, task.id);
    const auto otherTask = pullRequest(7, Uuid::random());
    const auto current = pullRequest(7, task.id);
    const auto commentOf = [](const PullRequestRecord& record) {
        RemoteReviewComment comment;
        comment.id = Uuid::random();
        comment.pullRequestRecordID = record.id;
        // The body keeps the ID of the record the comment was saved under. The restore rewrites
        // pullRequestRecordID, so afterwards this is the only trace of where a comment came from.
        comment.body = "On " + record.id.text();
        return comment;
    };
    auto hub = startOn(world, [&](LocalSQLiteStore& store) {
        store.saveTaskRun(task);
        // The current record is saved last, which makes it the newest one of the task and
        // therefore the one restored.
        for (const auto* record : {&firstPush, &earlierPullRequest, &otherTask, &current}) {
            store.savePullRequestRecord(*record);
            store.saveRemoteReviewComment(commentOf(*record));
        }
    });
    const auto& state = hub->state();
    ASSERT_EQ(state.pullRequestRecord, current);
    std::vector<std::string> bodies;
    for (const auto& comment : state.remoteReviewComments) {
        bodies.push_back(comment.body);
        // The first push's comment was stored under that push's ID and has to come back under the
        // current one, so that it belongs to the record the state holds.
        EXPECT_EQ(comment.pullRequestRecordID, current.id) << comment.body;
    }
    // Both lists are sorted because the test is about which comments come back, not about their
    // order.
    std::sort(bodies.begin(), bodies.end());
    auto expected = std::vector{"On " + firstPush.id.text(), "On " + current.id.text()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bodies, expected);
}

TEST(WorkbenchRestoreTests, TheRunsEventsAndEvaluationFollowTheTasksNewestRun) {
    struct Case {
        std::string name;
        bool run;
        bool evaluation;
        bool eventsReadable;
    };
    const std::vector<Case> cases{
        {"no run of the task", false, false, true},
        {"a run without an evaluation", true, false, true},
        {"a run whose events cannot be read", true, true, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StoredProjectWorld world;
        const auto task = test::storedTask(world.project, "task");
        const auto run = makeRun(TraceStatus::succeeded, fixtureTime, fixtureTime, Uuid::random(), task.id);
        auto hub = startOn(world, [&](LocalSQLiteStore& store) {
            store.saveTaskRun(task);
            // This run belongs to no task of the test. In the first case it is the only run
            // stored, and it must not be taken just because it is the newest.
            store.saveExecutionRun(makeRun(TraceStatus::succeeded, fixtureTime, fixtureTime));
            if (testCase.run) store.saveExecutionRun(run);
            if (testCase.evaluation) store.saveRunEvaluation(makeEvaluation(run.id()));
            // The event is stored in every case, even where its run is not, so the first case also
            // shows that events are not taken without their run.
            store.appendExecutionEvent(
                makeEvent(run.id(), 1, ExecutionEventCategory::tool, ExecutionEventPhase::started));
        });
        if (!testCase.eventsReadable) {
            // The payload becomes an array that cannot decode as an event. The run and its
            // evaluation stay readable, so only the event list is lost.
            test::RawDatabase(world.databasePath()).exec("UPDATE execution_events SET payload = '[1]';");
        }
        auto before = test::sentinelState();
        // The sentinel values tell the outcomes apart: without a run of the task all three fields
        // keep them, while a run that is found replaces or clears its events and evaluation.
        hub->publish(before, WorkbenchRestore::restoredFields());
        hub->restorePersistedState();
        const auto& state = hub->state();
        if (!testCase.run) {
            EXPECT_EQ(state.executionRun, before.executionRun);
            EXPECT_EQ(state.executionEvents, before.executionEvents);
            EXPECT_EQ(state.runEvaluation, before.runEvaluation);
            continue;
        }
        EXPECT_EQ(state.executionRun, run);
        EXPECT_EQ(state.executionEvents.size(), testCase.eventsReadable ? 1u : 0u);
        // In the second case the run has no evaluation, so the old one is cleared. Keeping it
        // would show an evaluation that belongs to a different run.
        EXPECT_EQ(state.runEvaluation.has_value(), testCase.evaluation);
    }
}

TEST(WorkbenchRestoreTests, TheCurrentRevisionIsChosenByStateThenVersion) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::int64_t, PlanRevisionState>> revisions;
        std::vector<std::int64_t> history;
        std::optional<std::int64_t> chosen;
    };
    using enum PlanRevisionState;
    // An active revision wins over a proposed one, and a proposed one over a stale one; within one
    // state the higher version wins. Rejected and superseded revisions are never chosen. In the
    // first case version 2 is active, so it beats version 4, which is only proposed.
    const std::vector<Case> cases{
        {"active beats a newer proposed one", {{3, superseded}, {2, active}, {4, proposed}}, {2, 3, 4}, 2},
        {"proposed beats stale", {{1, stale}, {2, proposed}}, {1, 2}, 2},
        {"the higher stale version", {{1, stale}, {3, stale}, {2, rejected}}, {1, 2, 3}, 3},
        {"only rejected and superseded", {{1, rejected}, {2, superseded}}, {1, 2}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StoredProjectWorld world;
        const auto task = test::storedTask(world.project, "task");
        auto hub = startOn(world, [&](LocalSQLiteStore& store) {
            store.saveTaskRun(task);
            for (const auto& [version, state] : testCase.revisions) {
                store.savePlanRevision(test::storedRevision(task.id, version, state));
            }
            // Every case stores a coding plan, so the checks below can tell a plan that was
            // cleared from one that was never there.
            store.saveMultiAgentCodingPlan(recordOf<MultiAgentCodingPlan>(task.id));
        });
        const auto& state = hub->state();
        std::vector<std::int64_t> versions;
        for (const auto& revision : state.goalPlanHistory) versions.push_back(revision.version);
        // The history holds every revision, chosen or not, in rising order of version: saved as 3,
        // 2, 4, it comes back as 2, 3, 4.
        EXPECT_EQ(versions, testCase.history);
        EXPECT_EQ(state.goalPlanRevision.has_value(), testCase.chosen.has_value());
        if (testCase.chosen) {
            EXPECT_EQ(state.goalPlanRevision->version, *testCase.chosen);
            // Only an active revision keeps (its projection of) a coding plan.
            if (state.goalPlanRevision->state != active) {
                EXPECT_FALSE(state.multiAgentPlan.has_value());
            }
        } else {
            // Without a revision to choose, the stored coding plan stays.
            EXPECT_TRUE(state.multiAgentPlan.has_value());
        }
    }
}

TEST(WorkbenchRestoreTests, AChosenProposedRevisionIsSavedAgainAndWithoutAProjectSnapshotNothingIsReconciled) {
    StoredProjectWorld world;
    const auto task = test::storedTask(world.project, "task");
    // Its single task is only queued, so there is no running work to stop and the revision must
    // come back exactly as it was saved.
    const auto proposed = test::storedRevision(task.id, 1, PlanRevisionState::proposed, {PlannedTaskState::queued});
    auto hub = startOn(world, [&](LocalSQLiteStore& store) {
        store.saveTaskRun(task);
        store.savePlanRevision(proposed);
        KnowledgeSnapshot shared;
        shared.id = Uuid::random();
        // A snapshot of the shared namespace is not one of the project. It is left in the store,
        // and without a project snapshot there is nothing to reconcile the plan with.
        shared.projectNamespace = KnowledgeNamespace::sharedGovernance();
        store.saveKnowledgeSnapshot(shared);
    });
    EXPECT_EQ(hub->state().goalPlanRevision, proposed);
    EXPECT_FALSE(hub->state().multiAgentPlan.has_value());
    EXPECT_FALSE(hub->state().knowledgeSnapshot.has_value());
    EXPECT_FALSE(hub->state().planReconciliation.has_value());
    const auto made = world.calls->made();
    EXPECT_NE(std::find(made.begin(), made.end(), "savePlanRevision"), made.end());
}

TEST(WorkbenchRestoreTests, TheNewestKnowledgeSnapshotComesBackAndOfTwoAsNewTheFirstInStoreOrder) {
    StoredProjectWorld world;
    const auto task = test::storedTask(world.project, "task");
    const auto snapshotAt = [&](Date createdAt) {
        KnowledgeSnapshot snapshot;
        snapshot.id = Uuid::random();
        snapshot.projectNamespace = KnowledgeNamespace::forProjectRoot(world.project);
        snapshot.createdAt = createdAt;
        return snapshot;
    };
    const auto newer = snapshotAt(fixtureTime + std::chrono::hours(1));
    const auto asNewWrittenLater = snapshotAt(fixtureTime + std::chrono::hours(1));
    const auto older = snapshotAt(fixtureTime);
    // Store order is the reverse of the writing order here: older, asNewWrittenLater, newer. The
    // largest createdAt is shared by the last two, and the first of them met in that order is
    // taken, so the write order decides only between equals.
    auto hub = startOn(world, [&](LocalSQLiteStore& store) {
        store.saveTaskRun(task);
        store.saveKnowledgeSnapshot(newer);
        store.saveKnowledgeSnapshot(asNewWrittenLater);
        // The newest write, of the oldest snapshot.
        store.saveKnowledgeSnapshot(older);
    });
    // Written in one second, the later write comes first in store order.
    EXPECT_EQ(hub->state().knowledgeSnapshot, asNewWrittenLater);
}

TEST(WorkbenchRestoreTests, TheListsOfSessionsFollowUpsAndTranscriptsAreSelectedAndOrdered) {
    StoredProjectWorld world;
    const auto task = test::storedTask(world.project, "task");
    const auto otherTask = test::storedTask(world.project, "other");
    using Status = CodexAppServerTranscriptStatus;
    const auto older = test::storedSession(task.id, world.project, Status::completed, fixtureTime);
    const auto newest =
        test::storedSession(otherTask.id, world.project, Status::completed, fixtureTime + std::chrono::hours(2));
    const auto middle =
        test::storedSession(task.id, world.project, Status::failed, fixtureTime + std::chrono::hours(1));
    // The transcript belongs to the restored task, so only its folder can be the reason for
    // leaving it out.
    auto foreignTranscript = test::makeClaudeTranscript(task.id, 1);
    foreignTranscript.projectPath = world.makeFolder("elsewhere");
    std::vector<SupervisorQueueItem> items;
    for (const auto itemState : {SupervisorQueueItemState::paused, SupervisorQueueItemState::completed,
                                 SupervisorQueueItemState::needsAttention, SupervisorQueueItemState::cancelled}) {
        SupervisorQueueItem item;
        item.id = Uuid::random();
        // The item that needs attention goes to the middle session and the other three to the
        // older one, so the test also covers the grouping by session.
        item.sessionID = itemState == SupervisorQueueItemState::needsAttention ? middle.id : older.id;
        item.state = itemState;
        items.push_back(item);
    }
    auto hub = startOn(world, [&](LocalSQLiteStore& store) {
        store.saveTaskRun(otherTask);
        store.saveTaskRun(task);
        store.saveExternalAgentSession(older);
        store.saveExternalAgentSession(newest);
        // The sessions are saved in an order that is neither rising nor falling in time (0, 2 and
        // 1 hours after the fixture time), so the expected order can only come from sorting.
        store.saveExternalAgentSession(middle);
        store.saveClaudeCodeSessionTranscript(foreignTranscript);
        store.saveSupervisorSnapshot(SupervisorSnapshot(Uuid::random(), task.id, world.project,
                                                        SupervisorLifecycleState::paused, {}, items, fixtureTime,
                                                        fixtureTime));
    });
    const auto& state = hub->state();
    std::vector<Uuid> archive;
    for (const auto& session : state.externalAgentSessionArchive) archive.push_back(session.id);
    // The archive runs from newest to oldest and includes the other task's session, which the
    // task's own list below leaves out.
    EXPECT_EQ(archive, (std::vector<Uuid>{newest.id, middle.id, older.id}));
    ASSERT_EQ(state.externalAgentSessions.size(), 2u);
    EXPECT_EQ(state.externalAgentSessions[0].id, middle.id);
    EXPECT_EQ(state.externalAgentSessions[1].id, older.id);
    // A transcript of the task recorded for another folder is not the project's.
    EXPECT_FALSE(state.claudeCodeTranscript.has_value());
    ASSERT_EQ(state.queuedExternalAgentFollowUps.size(), 2u);
    // Three items were stored for this session, but the completed and the cancelled one are
    // finished and drop out. Only paused items and those needing attention are kept as follow-ups.
    EXPECT_EQ(state.queuedExternalAgentFollowUps.at(older.id), std::vector<SupervisorQueueItem>{items[0]});
    EXPECT_EQ(state.queuedExternalAgentFollowUps.at(middle.id), std::vector<SupervisorQueueItem>{items[2]});
}

TEST(WorkbenchRestoreTests, ASwitchRestoresTheNewProjectsStoreAndReportsOneThatCannotBeRead) {
    StoredProjectWorld world;
    auto hub = world.start();
    const auto second = world.makeRepository("second");
    const auto third = world.makeRepository("third");
    const auto storeOf = [&](const std::string& project) {
        auto opening = WorkbenchViewModel::makeStore(project, world.environment.applicationSupportRoot(), world.clock);
        // The move is needed because a member of a local object is not moved implicitly on return,
        // as the whole object would be.
        return std::move(opening.store);
    };
    const auto task = test::storedTask(second, "second's task");
    storeOf(second)->saveTaskRun(task);
    storeOf(third)->saveTaskRun(test::storedTask(third, "third's task"));
    // The row stays, but an empty object does not decode as a task, so the third project's task
    // list fails as a whole.
    test::RawDatabase(storeOf(third)->path()).exec("UPDATE task_runs SET payload = '{}';");

    ASSERT_TRUE(HubWorld::switchProject(*hub, second));
    EXPECT_EQ(hub->state().taskRun, task);
    EXPECT_EQ(hub->state().statusMessage, "Project selected: second");

    ASSERT_TRUE(HubWorld::switchProject(*hub, third));
    ASSERT_TRUE(hub->state().stateStoreErrorMessage.has_value());
    // The hub had the second project's store open until now. After the failed switch it must hold
    // none, or the third project's work could be saved into the second's store.
    EXPECT_FALSE(hub->hasStore());
    // The switch itself succeeds even though the store cannot be read, so the status line reports
    // both, joined by a semicolon.
    EXPECT_EQ(hub->state().statusMessage, "Project selected: third; " + *hub->state().stateStoreErrorMessage);
    HubWorld::settle(*hub);
}

}  // namespace
}  // namespace tolvarine
