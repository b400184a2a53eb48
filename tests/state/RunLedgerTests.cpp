// The run ledger on a real hub and a real store: the audit-event append through the store writer (the
// store's numbering, its repeats, a failed append), the run's reconciliation, the offline evaluation,
// regression cases across a relaunch, and the two JSON-lines exports.
#include "HubTest.hpp"
#include "RawDatabase.hpp"
#include "StateRecords.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/TolvarineError.hpp"
#include "governance/ExecutionJSONLExporter.hpp"
#include "governance/RunEvaluator.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::HubWorld;

/// A completed event of the category with no adapter item.
ExecutionAuditEvent audit(std::string name, ExecutionEventCategory category = ExecutionEventCategory::context,
                          ExecutionEventPhase phase = ExecutionEventPhase::completed,
                          std::optional<std::string> item = std::nullopt) {
    // Run, sequence number and time are left out here, so a test that reads them from the log sees
    // what the append gave. The fixed fingerprint keeps events alike except in the arguments.
    return ExecutionAuditEvent{
        .category = category, .phase = phase, .name = std::move(name), .fingerprint = "f", .adapterItemID = item};
}

// Tests append through the pipeline, which changes the log in memory at once and queues the store
// write. What the store made of that write shows in memory only after drainStore().
class RunLedgerTests : public test::HubTest {
protected:
    /// A running run of the current task (an implementation), with a manifest unless told otherwise.
    ExecutionRun startRun(bool withManifest = true) {
        const auto& task = hub->state().taskRun;
        // The counts start at zero and the status at running, so any other value a test finds in
        // the run was derived from its log or set by the test itself.
        auto run = ExecutionRun::make(test::makeEnvelope(Uuid::random(), task.id), TraceStatus::running, 0, 0, 0,
                                      TokenUsage::unavailable(), CostObservation::unavailable(), hub->now());
        hub->set<WorkbenchField::executionRun>(run);
        // The log and the evaluation belong to the run before. They are emptied so that a test can
        // start several runs in turn and none inherits events or a conclusion.
        hub->set<WorkbenchField::executionEvents>({});
        hub->set<WorkbenchField::runEvaluation>(std::nullopt);
        // The manifest carries the same task ID as the run. Reconciliation needs it: without one,
        // events are still logged, but the run's counts and status are not derived from them.
        if (withManifest) {
            auto pack = hub->state().contextPack;
            pack.manifest = ContextManifest::make(Uuid::random(), task.id, ContextBudgetPlan{}, {}, "q", "i", "p", "t",
                                                  "s", ContextManifestState::assembled, hub->now());
            hub->set<WorkbenchField::contextPack>(pack);
        }
        return run;
    }

    // Reads the database, not the hub. Call drainStore() first, or writes still in the queue may
    // be missing from the result.
    std::vector<ExecutionEvent> storedEvents(const Uuid& runID) const { return reread().fetchExecutionEvents(runID); }
};

TEST_F(RunLedgerTests, AppendsAreNumberedStoredInOrderAndReconcileTheRun) {
    const auto run = startRun();
    EXPECT_TRUE(pipeline().appendAuditEvent(audit("context.manifest")));
    EXPECT_TRUE(pipeline().appendAuditEvent(audit("sandbox.resolved", ExecutionEventCategory::sandbox)));
    EXPECT_TRUE(pipeline().appendAuditEvent(
        audit("tool", ExecutionEventCategory::tool, ExecutionEventPhase::started, "item-1")));
    // A repeat of a logged item adds nothing and reconciles nothing.
    const auto before = hub->state();
    // Only the name differs from the event logged before. Category, phase and adapter item are the
    // same, and that is enough to make it a repeat.
    EXPECT_FALSE(pipeline().appendAuditEvent(
        audit("tool again", ExecutionEventCategory::tool, ExecutionEventPhase::started, "item-1")));
    // The whole state is compared, so a refused repeat may not touch even the run, its evaluation
    // or the status line.
    EXPECT_EQ(hub->state(), before);
    EXPECT_TRUE(pipeline().appendAuditEvent(audit("completion", ExecutionEventCategory::completion)));

    const auto& state = hub->state();
    ASSERT_EQ(state.executionEvents.size(), 4u);
    // Numbers start at 1 and have no hole where the repeat was refused: the completion event gets
    // 4, not 5.
    for (std::size_t index = 0; index < 4; ++index) EXPECT_EQ(state.executionEvents[index].sequence, index + 1);
    ASSERT_TRUE(state.executionRun.has_value());
    // All four logged events count, but only the one of the tool category counts as a tool. The
    // completed completion event is what moves the run from running to succeeded.
    EXPECT_EQ(state.executionRun->eventCount, 4);
    EXPECT_EQ(state.executionRun->toolCount, 1);
    EXPECT_EQ(state.executionRun->status, TraceStatus::succeeded);
    ASSERT_TRUE(state.runEvaluation.has_value());
    EXPECT_EQ(state.runEvaluation->runID, run.envelope.runID);

    drainStore();
    // The state is read again after the drain, since the store's answer can still change the log
    // in memory. Both sides must agree on numbers and content.
    EXPECT_EQ(storedEvents(run.envelope.runID), hub->state().executionEvents);
    // A connection of its own on the writer's file, so it sees what was really committed and
    // nothing the hub merely holds in memory.
    LocalSQLiteStore reread(hub->storeWriter()->path());
    ASSERT_EQ(reread.fetchExecutionRuns().size(), 1u);
    EXPECT_EQ(reread.fetchExecutionRuns()[0], *hub->state().executionRun);
    EXPECT_EQ(reread.fetchRunEvaluations()[0], *hub->state().runEvaluation);
}

// An append keeps what the repeat rule and the reconciliation need of the log event by event; a log that another
// write replaced is read afresh, however many events it holds.
TEST_F(RunLedgerTests, RepeatsAndTheRunFollowTheLogAsItStandsAfterAnotherWriteReplacedIt) {
    const auto run = startRun();
    const auto tool = [](std::string item, ExecutionEventPhase phase = ExecutionEventPhase::started) {
        return audit("tool", ExecutionEventCategory::tool, phase, std::move(item));
    };
    // Two events go in first so that the log put in their place below has the same length.
    // Comparing lengths alone could not reveal the replacement.
    EXPECT_TRUE(pipeline().appendAuditEvent(audit("context.manifest")));
    EXPECT_TRUE(pipeline().appendAuditEvent(tool("item-1")));

    // As a restore leaves it: as many events, of other items, one of them unfinished.
    hub->set<WorkbenchField::executionEvents>(
        {test::makeEvent(run.envelope.runID, 1, ExecutionEventCategory::tool, ExecutionEventPhase::started, "item-2"),
         test::makeEvent(run.envelope.runID, 2, ExecutionEventCategory::tool, ExecutionEventPhase::completed,
                         "item-3")});
    EXPECT_FALSE(pipeline().appendAuditEvent(tool("item-2"))) << "logged now";
    EXPECT_FALSE(pipeline().appendAuditEvent(tool("item-3", ExecutionEventPhase::completed))) << "logged now";
    EXPECT_TRUE(pipeline().appendAuditEvent(tool("item-1"))) << "no longer logged";
    // The same item in another phase is no repeat: item-1 was started by the line before and is
    // completed here.
    EXPECT_TRUE(pipeline().appendAuditEvent(tool("item-1", ExecutionEventPhase::completed)));

    // The run and its evaluation as a reading of the whole log makes them.
    const auto& state = hub->state();
    ASSERT_EQ(state.executionEvents.size(), 4u);
    // The expected run is a copy put through a reconciliation of the full log. If the bookkeeping
    // kept from append to append had drifted from the log, the two would differ.
    auto expected = *state.executionRun;
    expected.reconcile(state.executionEvents, hub->now());
    EXPECT_EQ(*state.executionRun, expected);
    EXPECT_EQ(state.executionRun->eventCount, 4);
    // Tools are counted by item, not by event: the four tool events are item-2 started, item-3
    // completed, and item-1 started and completed, which makes three.
    EXPECT_EQ(state.executionRun->toolCount, 3);
    const auto evaluation =
        RunEvaluator().evaluate(expected, *state.contextPack.manifest, state.executionEvents, hub->now());
    ASSERT_TRUE(state.runEvaluation.has_value());
    // The assertions are compared rather than the reports, which also carry an ID of their own.
    EXPECT_EQ(state.runEvaluation->assertions, evaluation.assertions);
    EXPECT_EQ(state.runEvaluation->assertions[1].status, RunAssertionStatus::failed) << "item-2 never finished";
}

TEST_F(RunLedgerTests, AnEventTheStoreHadLoggedLeavesTheLogAgain) {
    const auto run = startRun();
    // Logged by an earlier launch, which the log in memory does not show.
    {
        // This writes past the hub, straight into the same database. The inner scope closes the
        // connection before the hub's own append is queued.
        LocalSQLiteStore other(hub->storeWriter()->path());
        auto logged = test::makeEvent(run.envelope.runID, 1, ExecutionEventCategory::tool, ExecutionEventPhase::started,
                                      "item-7");
        ASSERT_TRUE(other.appendExecutionEvent(logged).has_value());
    }
    // The append answers from the log in memory, which has no item-7, so it returns true. That the
    // store knows the item comes out only when the queued write runs.
    EXPECT_TRUE(pipeline().appendAuditEvent(
        audit("tool", ExecutionEventCategory::tool, ExecutionEventPhase::started, "item-7")));
    drainStore();
    // The refused event is taken out of the log and the run is reconciled again, so its count
    // falls from 1 back to 0. The one stored event is the earlier launch's.
    EXPECT_TRUE(hub->state().executionEvents.empty());
    EXPECT_EQ(hub->state().executionRun->eventCount, 0);
    EXPECT_EQ(storedEvents(run.envelope.runID).size(), 1u);

    // The next event takes the store's next number, flagged as the gap the store saw.
    EXPECT_TRUE(pipeline().appendAuditEvent(audit("context.manifest")));
    drainStore();
    ASSERT_EQ(hub->state().executionEvents.size(), 1u);
    // The log in memory was empty, but the store already holds number 1 for this run. The store's
    // number wins, so the only event shown is number 2.
    EXPECT_EQ(hub->state().executionEvents[0].sequence, 2);
    EXPECT_EQ(hub->state().executionEvents[0].attributes.at("failure.classification"), "sequence-gap");
    // The gap is not just noted on the event: reconciliation carries it to the run, which no
    // longer counts as simply running.
    EXPECT_EQ(hub->state().executionRun->status, TraceStatus::needsAttention);
}

TEST_F(RunLedgerTests, AnAppendBehindAWriteLockHeldTooLongReachesTheRun) {
    // Without a manifest nothing reconciles, so the run shows the failed append's own rule.
    const auto run = startRun(false);
    test::RawDatabase other(hub->storeWriter()->path());
    // An immediate transaction takes SQLite's write lock at once, without waiting for a first
    // write. Until the COMMIT, the hub's writer cannot append.
    other.exec("BEGIN IMMEDIATE TRANSACTION;");
    EXPECT_TRUE(pipeline().appendAuditEvent(audit("context.manifest")));
    // The drain must come before the COMMIT. Released earlier, the lock could let the waiting
    // append through, and the failure would never happen.
    drainStore();
    other.exec("COMMIT;");

    ASSERT_EQ(hub->state().executionEvents.size(), 1u);
    const auto& kept = hub->state().executionEvents[0];
    // The event was appended as completed. The failure rewrites its phase and adds the
    // classification, but keeps it in the log, unlike an event the store already had.
    EXPECT_EQ(kept.phase, ExecutionEventPhase::needsInput);
    EXPECT_EQ(kept.attributes.at("failure.classification"), "sqlite-append-failed");
    EXPECT_EQ(hub->state().executionRun->status, TraceStatus::needsAttention);
    EXPECT_EQ(hub->state().executionRun->needsAttentionReason, "sqlite-append-failed");
    EXPECT_TRUE(storedEvents(run.envelope.runID).empty());
}

TEST_F(RunLedgerTests, WithEveryAppendFailingEachEventStandsAsNeedingInput) {
    failStoreCalls({"appendExecutionEvent"});
    // This run has a manifest, so here the needs-attention status has to survive reconciliation as
    // well.
    startRun();
    pipeline().appendAuditEvent(audit("context.manifest"));
    pipeline().appendAuditEvent(audit("completion", ExecutionEventCategory::completion));
    drainStore();
    ASSERT_EQ(hub->state().executionEvents.size(), 2u);
    for (const auto& event : hub->state().executionEvents) {
        EXPECT_EQ(event.phase, ExecutionEventPhase::needsInput);
        EXPECT_EQ(event.attributes.at("failure.classification"), "sqlite-append-failed");
    }
    // A completed completion event would have made the run succeeded, as in the first test. With
    // its phase rewritten to needs-input it no longer does.
    EXPECT_EQ(hub->state().executionRun->status, TraceStatus::needsAttention);

    // What the store could not take is no repeat: the next event of a failed event's item, in the phase
    // the failure gave it, is logged all the same.
    EXPECT_TRUE(pipeline().appendAuditEvent(
        audit("tool", ExecutionEventCategory::tool, ExecutionEventPhase::started, "item-1")));
    // Drained between the two appends so that the first event has already been rewritten to
    // needs-input. The second then matches it in category, item and phase, and would be refused if
    // failed events counted as logged.
    drainStore();
    EXPECT_TRUE(pipeline().appendAuditEvent(
        audit("tool declined", ExecutionEventCategory::tool, ExecutionEventPhase::needsInput, "item-1")));
    drainStore();
    // Two events from before and the two of item-1: none was dropped as a repeat.
    EXPECT_EQ(hub->state().executionEvents.size(), 4u);
}

// Once a collection replaced the task, its plan and knowledge events must not reach the earlier task's run.
TEST_F(RunLedgerTests, ARunOfAnEarlierTaskTakesNoEventOfTheNewOne) {
    const auto run = startRun();
    pipeline().appendAuditEvent(audit("completion", ExecutionEventCategory::completion));
    drainStore();
    ASSERT_EQ(hub->state().executionRun->status, TraceStatus::succeeded);
    // Copies, not references, taken once the run is finished, so that they still hold the old
    // values after the task is replaced.
    const auto finished = hub->state().executionRun;
    const auto evaluation = hub->state().runEvaluation;

    auto next = test::makeTaskRun("The next task", hub->now());
    hub->set<WorkbenchField::taskRun>(next);
    auto pack = hub->state().contextPack;
    // The manifest moves to the new task too. That leaves the run as the only piece of the earlier
    // task, so the refusals below must come from the run's own task ID.
    pack.manifest->taskID = next.id;
    hub->set<WorkbenchField::contextPack>(pack);

    EXPECT_FALSE(pipeline().appendAuditEvent(
        audit("task.update.proposed", ExecutionEventCategory::orchestration, ExecutionEventPhase::needsInput)));
    // Asking for the reconciliation directly must respect the same rule as the append, even though
    // a run and a manifest are both present.
    pipeline().reconcileExecutionRun();
    drainStore();
    EXPECT_EQ(hub->state().executionRun, finished);
    EXPECT_EQ(hub->state().runEvaluation, evaluation);
    EXPECT_EQ(hub->state().executionEvents.size(), 1u);
    EXPECT_EQ(storedEvents(run.envelope.runID).size(), 1u);

    pipeline().runOfflineExecutionEvaluation();
    // A run of another task is treated like no run at all, with the same message.
    EXPECT_EQ(hub->state().statusMessage, "No current execution run and context manifest are available");
}

TEST_F(RunLedgerTests, AReconciliationWithoutAManifestChangesAndSavesNothing) {
    startRun(false);
    // The event is put into the log directly, because an append would try to reconcile by itself.
    // With a manifest, this completion event would turn the run to succeeded.
    hub->update<WorkbenchField::executionEvents>([&](std::vector<ExecutionEvent>& events) {
        events.push_back(test::makeEvent(hub->state().executionRun->envelope.runID, 1,
                                         ExecutionEventCategory::completion, ExecutionEventPhase::completed));
    });
    const auto before = hub->state();
    pipeline().reconcileExecutionRun();
    drainStore();
    EXPECT_EQ(hub->state(), before);
    // startRun() sets the run in memory only, so a stored run could have come from nothing but the
    // reconciliation.
    EXPECT_TRUE(reread().fetchExecutionRuns().empty());
}

TEST_F(RunLedgerTests, TheOfflineEvaluationRecordsItselfAndReportsTheConclusion) {
    pipeline().runOfflineExecutionEvaluation();
    EXPECT_EQ(hub->state().statusMessage, "No current execution run and context manifest are available");

    const auto run = startRun();
    pipeline().runOfflineExecutionEvaluation();
    // An implementation run without context, sandbox or completion events fails its required assertions.
    EXPECT_EQ(hub->state().statusMessage, "Offline run evaluation completed: failed");
    // The evaluation logs an event of its own, and it is the only one here. Its category is
    // evaluation, so it does not stand in for the context, sandbox or completion events that are
    // lacking.
    ASSERT_EQ(hub->state().executionEvents.size(), 1u);
    EXPECT_EQ(hub->state().executionEvents[0].name, "run.manual-offline-evaluation");
    EXPECT_EQ(hub->state().executionEvents[0].category, ExecutionEventCategory::evaluation);
    EXPECT_EQ(hub->state().executionEvents[0].fingerprint, "unavailable");
    drainStore();
    EXPECT_EQ(storedEvents(run.envelope.runID).size(), 1u);
}

TEST_F(RunLedgerTests, ARegressionCaseIsMadeOncePerRunAlsoAcrossARelaunch) {
    struct Refusal {
        const char* what;
        std::function<void()> arrange;
        std::string message;
    };
    // Builds a report by hand for the current run, so a run must be set first. The position gives
    // both dimension and code: status 0 is zeta-check, status 1 is alpha-check. There are two
    // codes, so pass at most two statuses.
    const auto evaluationWith = [&](std::vector<RunAssertionStatus> statuses) {
        RunEvaluationReport report;
        report.id = Uuid::random();
        report.runID = hub->state().executionRun->envelope.runID;
        const std::vector<std::string> codes{"zeta-check", "alpha-check"};
        for (std::size_t index = 0; index < statuses.size(); ++index) {
            report.assertions.push_back(RunEvaluationAssertion::make(static_cast<RunEvaluationDimension>(index),
                                                                     codes[index], statuses[index], true, {}));
        }
        hub->set<WorkbenchField::runEvaluation>(report);
    };
    // startRun() clears the evaluation, so evaluationWith() has to be called after this, never
    // before. The second refusal below relies on that clearing to have a run without an
    // evaluation.
    const auto runIn = [&](TraceStatus status, std::optional<std::string> reason) {
        startRun();
        hub->update<WorkbenchField::executionRun>([&](std::optional<ExecutionRun>& run) {
            run->status = status;
            run->needsAttentionReason = reason;
        });
    };
    const std::vector<Refusal> refusals{
        {"no run", [&] { hub->set<WorkbenchField::executionRun>(std::nullopt); },
         "Run the v0.35 offline evaluation before creating a regression case"},
        {"no evaluation", [&] { runIn(TraceStatus::failed, std::nullopt); },
         "Run the v0.35 offline evaluation before creating a regression case"},
        {"a succeeded run without a failed assertion",
         [&] {
             // An assertion that was not run is not a failed one, so together with the succeeded
             // status nothing here is worth a regression case.
             runIn(TraceStatus::succeeded, std::nullopt);
             evaluationWith({RunAssertionStatus::passed, RunAssertionStatus::notRun});
         },
         "Only failed or needs-attention v0.35 runs can become regression cases"},
    };
    for (const auto& refusal : refusals) {
        refusal.arrange();
        pipeline().promoteFailedTraceToRegression();
        EXPECT_EQ(hub->state().statusMessage, refusal.message) << refusal.what;
        EXPECT_TRUE(hub->state().regressionCases.empty()) << refusal.what;
    }

    // A needs-attention run with two failed assertions, their codes in the opposite of sorted order.
    runIn(TraceStatus::needsAttention, "sqlite-append-failed");
    evaluationWith({RunAssertionStatus::failed, RunAssertionStatus::failed});
    const auto runID = hub->state().executionRun->envelope.runID;
    pipeline().promoteFailedTraceToRegression();
    EXPECT_EQ(hub->state().statusMessage,
              "Created a v0.35 structural regression case; the referenced run is retention-pinned");
    ASSERT_EQ(hub->state().regressionCases.size(), 1u);
    // A copy, because the hub it comes from is replaced by the relaunch further down, where the
    // restored case is compared with it.
    const auto made = hub->state().regressionCases[0];
    EXPECT_EQ(made.sourceTraceID, runID);
    EXPECT_EQ(made.taskID, hub->state().taskRun.id);
    // Gate names are sorted by code, while the assertions are not: the first of those is Context,
    // which belongs to zeta-check.
    EXPECT_EQ(made.gateNames, (std::vector<std::string>{"alpha-check", "zeta-check"}));
    ASSERT_EQ(made.assertions.size(), 2u);
    EXPECT_EQ(made.assertions[0].kind, "Context");
    EXPECT_EQ(made.assertions[1].kind, "Tool Protocol");
    // The case records the result a later run should reach, not the failed status that was seen.
    EXPECT_EQ(made.assertions[1].expectedValue, "passed");
    // The fingerprint covers the run's reason, a newline, and the failed codes in sorted order
    // joined by a comma. Sorting keeps it the same whatever order the report lists them in.
    EXPECT_EQ(made.failureFingerprint, PromptPrivacy::fingerprint("sqlite-append-failed\nalpha-check,zeta-check"));

    pipeline().promoteFailedTraceToRegression();
    EXPECT_EQ(hub->state().statusMessage, "This execution run already has a regression case");
    // The whole state, with the run, is saved as a run's operations save it; the relaunch restores both.
    hub->saveCurrentState();
    start();
    ASSERT_EQ(hub->state().regressionCases, std::vector<RegressionCase>{made});
    ASSERT_TRUE(hub->state().executionRun.has_value());
    // The evaluation now has one failed assertion instead of two. The refusal still comes, because
    // a case is recognised by its run and not by what failed.
    evaluationWith({RunAssertionStatus::failed});
    pipeline().promoteFailedTraceToRegression();
    EXPECT_EQ(hub->state().statusMessage, "This execution run already has a regression case");

    // A failed run with no failed assertion and no reason: no gates, the fingerprint of its status alone.
    runIn(TraceStatus::failed, std::nullopt);
    evaluationWith({RunAssertionStatus::passed});
    pipeline().promoteFailedTraceToRegression();
    // The new run has a fresh random ID, so a second case is allowed. It is put in front of the
    // first, which is why it is read at index 0.
    ASSERT_EQ(hub->state().regressionCases.size(), 2u);
    const auto& bare = hub->state().regressionCases[0];
    EXPECT_TRUE(bare.gateNames.empty());
    EXPECT_TRUE(bare.assertions.empty());
    EXPECT_EQ(bare.failureFingerprint, PromptPrivacy::fingerprint("failed"));
}

TEST_F(RunLedgerTests, TheExportsArePrivacySafeAndExact) {
    // Without a run the export throws instead of returning an empty text. ADD_FAILURE() is reached
    // only if it did not throw.
    try {
        (void)pipeline().safeExecutionJSONLines();
        ADD_FAILURE() << "exported without a run";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(std::string(error.what()), "No execution run is available for export.");
    }

    startRun();
    // The prompt holds a key-like text that the export must not carry. It is set before the events
    // are appended, so it is there for everything that is exported.
    hub->set<WorkbenchField::taskPrompt>("Rotate the key sk-proj-abcdefghijklmnopqrstuvwxyz123456");
    pipeline().appendAuditEvent(audit("context.manifest"));
    pipeline().runOfflineExecutionEvaluation();
    const auto lines = pipeline().safeExecutionJSONLines();
    const auto& state = hub->state();
    EXPECT_EQ(lines,
              ExecutionJSONLExporter::exportLines(*state.executionRun, state.executionEvents, state.runEvaluation));
    // One run, two events (the manifest and the evaluation's own) and one evaluation make four
    // lines, each closed by a newline.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
    EXPECT_EQ(lines.find("Rotate the key"), std::string::npos);

    // The traces the store holds, read behind the writes queued before.
    const auto trace = test::storedTrace(state.taskRun.id);
    // The trace is captured by value because the writer runs this later. No drain follows on
    // purpose: the export itself has to wait for the queued write to find the trace.
    hub->storeWriter()->enqueue([trace](LocalSQLiteStore& store) { store.saveEvalTrace(trace); });
    const auto traces = pipeline().safeTraceJSONLines();
    EXPECT_EQ(traces, hub->services().traceRecorder.jsonLines(reread().fetchEvalTraces()));
    EXPECT_NE(traces.find(trace.id.text()), std::string::npos);
    // One trace gives one line with no newline after it, unlike the execution export above.
    EXPECT_EQ(std::count(traces.begin(), traces.end(), '\n'), 0);
}

TEST_F(RunLedgerTests, WithoutAStoreTheTraceExportHoldsTheCurrentTraceOnly) {
    HubWorld storeless;
    storeless.environment.currentDirectory = storeless.makeFolder("storeless");
    // The data home points at a regular file, so no folder or database can be created beneath it
    // and the hub starts without a store.
    storeless.environment.variables["XDG_DATA_HOME"] = storeless.directory.write("no-data", "file").string();
    auto withoutStore = storeless.bootstrap();
    ASSERT_TRUE(HubWorld::settle(*withoutStore));
    // With neither a store nor a current trace, the export is an empty text, not an error as for a
    // missing run.
    EXPECT_EQ(withoutStore->pipeline().safeTraceJSONLines(), "");
    const auto trace = test::storedTrace(withoutStore->state().taskRun.id);
    withoutStore->set<WorkbenchField::evalTrace>(trace);
    EXPECT_EQ(withoutStore->pipeline().safeTraceJSONLines(), withoutStore->services().traceRecorder.jsonLines({trace}));
}

}  // namespace
}  // namespace tolvarine
