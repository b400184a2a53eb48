// The advanced capabilities panel against the real hub: the board and counters, the run evidence and trace
// sections with their bounds and marks, the enable rule of "Pin Regression", and the two exports, written
// through the workbench's file dialog and read back byte for byte.
#include "PanelProbe.hpp"
#include "PanelWorld.hpp"
#include "StateRecords.hpp"
#include "StoreFixtures.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "panels/AdvancedCapabilitiesView.hpp"
#include "panels/PanelCard.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SymbolLabelList.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::childText;

// The fixture puts the panel in a shown window over a hub, and the tests drive it from the
// outside. Data goes in by setting hub fields inside change(), and comes out as row values,
// section visibility, button states and child labels. The exports run through the panel's own
// methods, with the dialogs object primed beforehand with the path it will answer.
class AdvancedCapabilitiesViewTest : public testing::Test {
protected:
    AdvancedCapabilitiesViewTest() : view(new AdvancedCapabilitiesView(hub(), dialogs, &world.window)) {
        world.window.show();
        test::processPendingEvents();
    }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    std::string value(const char* label) const { return view->row(label)->value()->text().toStdString(); }
    // Everything set in one call must reach the panel as a single refresh at most, however many
    // fields it touches, and the refresh must not set off further hub changes. Zero refreshes pass
    // too, so a change the panel has no need to redraw for is no failure.
    void change(const std::function<void()>& changes) {
        const auto outcome = test::refreshesAfter(hub(), *view, changes);
        EXPECT_LE(outcome.refreshes, 1);
        EXPECT_EQ(outcome.laterHubChanges, 0);
    }
    // Each call makes a run with a fresh random id, tied to the world's current task. Records that
    // refer to a run must therefore be built from the id of the returned object, not from a second
    // call.
    ExecutionRun run(TraceStatus status, std::optional<Date> completed = std::nullopt) const {
        auto made =
            test::makeRun(status, test::fixtureTime, completed, Uuid::random(), world.viewModel->state().taskRun.id);
        // An empty fingerprint is what makes the "Sandbox" row fall back to a dash.
        made.envelope.sandboxFingerprint.clear();
        return made;
    }

    // The world and the dialogs must stay declared before the view: members are built in
    // declaration order, and the constructor passes both to the view.
    test::PanelWorld world;
    WorkbenchDialogs dialogs;
    AdvancedCapabilitiesView* view;
};

TEST_F(AdvancedCapabilitiesViewTest, WithoutRecordsOnlyTheBoardCountersAndPolicyShow) {
    EXPECT_FALSE(test::shownIn(view->runSection(), world.window));
    EXPECT_FALSE(test::shownIn(view->traceSection(), world.window));
    // The expected counters are read from whatever the world starts with, so these checks hold
    // whether or not it comes with a plan; a missing plan counts as 0 messages.
    const auto& state = hub().state();
    EXPECT_EQ(value("App-server messages"),
              std::to_string(state.appServerPlan ? state.appServerPlan->messages.size() : 0));
    EXPECT_EQ(value("Agent work items"), std::to_string(state.agentWorkItems.size()));
    change([&] {
        hub().set<WorkbenchField::appServerPlan>(std::nullopt);
        hub().set<WorkbenchField::agentWorkItems>({});
        hub().set<WorkbenchField::worktreePlans>({});
    });
    for (const char* label : {"App-server messages", "Agent work items", "Worktrees"})
        EXPECT_EQ(value(label), "0") << label;
    EXPECT_EQ(value("Local policy"), hub().state().projectPolicy.errorMessage ? "invalid" : "ready");
    EXPECT_EQ(value("Policy hash"), hub().state().projectPolicy.policyHash.substr(0, 12));
    EXPECT_EQ(view->capabilityCards().size(), hub().state().advancedCapabilities.size());

    // Without a run, the run export says so and opens no dialog.
    view->exportSafeExecutionJSONL();
    EXPECT_EQ(hub().state().statusMessage, "No execution run is available for export.");
    EXPECT_TRUE(dialogs.shownFileDialogs().empty());

    // The decision and the policy error arrive in one change. The policy is a copy of the current
    // one, so the error message is its only difference, and its presence alone turns "Local
    // policy" to "invalid".
    PolicyDecision decision;
    decision.effect = PolicyEffect::deny;
    decision.explanation = "Pushing to a remote needs approval";
    decision.matchedRuleIDs = {"remote.push", "remote.any"};
    auto policy = hub().state().projectPolicy;
    policy.errorMessage = "line 3: expected a list";
    change([&] {
        hub().set<WorkbenchField::lastPolicyDecision>(decision);
        hub().set<WorkbenchField::projectPolicy>(policy);
    });
    EXPECT_EQ(value("Local policy"), "invalid");
    // The line joins the effect's name and the explanation with a colon, and a denial is tinted
    // red; the matched rules keep their order, separated by a comma and a blank.
    EXPECT_EQ(view->decisionLine()->fullText().toStdString(), "deny: Pushing to a remote needs approval");
    EXPECT_EQ(view->decisionLine()->palette().color(QPalette::WindowText),
              WorkbenchStyle::tint(view->palette(), Tint::red));
    EXPECT_EQ(view->ruleLine()->fullText().toStdString(), "remote.push, remote.any");
}

TEST_F(AdvancedCapabilitiesViewTest, TheRunSectionShowsItsMeasuresAndTwelveEvents) {
    auto current = run(TraceStatus::running);
    std::vector<ExecutionEvent> events;
    // Thirteen is one more than the panel lists, so the count row and the number of rows must
    // differ. Sequences start at 1 while rows start at 0: the failed event, index 2, is in row 1
    // and reads "#2".
    for (int index = 1; index <= 13; ++index) {
        events.push_back(test::makeEvent(current.id(), index, ExecutionEventCategory::tool,
                                         index == 2 ? ExecutionEventPhase::failed : ExecutionEventPhase::completed));
    }
    // Without a duration the first event shows a dash, next to a second event that keeps its 120
    // ms.
    events[0].durationMilliseconds.reset();
    change([&] {
        hub().set<WorkbenchField::executionRun>(current);
        hub().set<WorkbenchField::executionEvents>(events);
    });
    ASSERT_TRUE(test::shownIn(view->runSection(), world.window));
    EXPECT_EQ(value("Events"), "13") << "every event is counted";
    EXPECT_EQ(view->eventRows().size(), AdvancedCapabilitiesView::shownEvents);
    EXPECT_EQ(childText(*view->eventRows()[0], "duration"), "\u2014");
    EXPECT_EQ(childText(*view->eventRows()[1], "duration"), "120 ms");
    EXPECT_EQ(childText(*view->eventRows()[1], "sequence"), "#2");
    EXPECT_EQ(view->eventRows()[1]->findChild<QLabel*>(QStringLiteral("status"))->palette().color(QPalette::WindowText),
              WorkbenchStyle::tint(view->palette(), Tint::red));
    EXPECT_EQ(value("Sandbox"), "\u2014");
    EXPECT_EQ(value("Parent"), "root");
    EXPECT_EQ(value("Duration"), "running");
    EXPECT_EQ(value("Tokens"), "unavailable");
    EXPECT_EQ(value("Eval"), "notRun");
    EXPECT_EQ(value("Context budget"), "0 retrieval / 0 total") << "no manifest";
    EXPECT_TRUE(view->assertions()->shownLabels().empty());

    // The copy keeps the run's id, so this is the same run seen again once finished, and the
    // evaluation below belongs to it.
    auto finished = current;
    // The run started at fixtureTime, so the difference shown is exactly 1234 ms.
    finished.completedAt = test::fixtureTime + std::chrono::milliseconds(1234);
    // Only the first eight characters of the parent's id are shown, here the part before its first
    // hyphen.
    finished.envelope.parentRunID = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000000");
    auto evaluation = test::makeEvaluation(finished.id());
    // These two join the passed assertion the report already has, which gets no line. The lines
    // keep the report's order and show neither "x" nor "y"; the first has no next action and so
    // takes the fallback text.
    evaluation.assertions.push_back(
        {RunEvaluationDimension::toolProtocol, "x", RunAssertionStatus::notRun, false, {}, {}});
    evaluation.assertions.push_back({RunEvaluationDimension::sandbox,
                                     "y",
                                     RunAssertionStatus::failed,
                                     true,
                                     {},
                                     std::string("Narrow the sandbox")});
    change([&] {
        hub().set<WorkbenchField::executionRun>(finished);
        hub().set<WorkbenchField::runEvaluation>(evaluation);
    });
    EXPECT_EQ(value("Duration"), "1234 ms");
    EXPECT_EQ(value("Parent"), "0A1B2C3D");
    EXPECT_EQ(value("Eval"), "failed");
    const auto lines = view->assertions()->shownLabels();
    ASSERT_EQ(lines.size(), 2u) << "the passed assertion has no row";
    EXPECT_EQ(lines[0]->label()->fullText().toStdString(), "Tool Protocol: notRun \u2014 No next action recorded");
    EXPECT_EQ(lines[0]->tint(), Tint::secondary);
    EXPECT_EQ(lines[1]->label()->fullText().toStdString(), "Sandbox: failed \u2014 Narrow the sandbox");
    EXPECT_EQ(lines[1]->tint(), Tint::red);
}

TEST_F(AdvancedCapabilitiesViewTest, PinRegressionIsEnabledForAFailedRunOrAFailedAssertion) {
    // A failed or needsAttention status is enough by itself, and so is a failed assertion on a run
    // that succeeded. Assertions that passed or were not run enable nothing.
    const struct {
        TraceStatus status;
        std::optional<RunAssertionStatus> assertion;
        bool enabled;
    } cases[] = {
        {TraceStatus::running, std::nullopt, false},
        {TraceStatus::succeeded, std::nullopt, false},
        {TraceStatus::cancelled, RunAssertionStatus::notRun, false},
        {TraceStatus::succeeded, RunAssertionStatus::passed, false},
        {TraceStatus::failed, std::nullopt, true},
        {TraceStatus::needsAttention, std::nullopt, true},
        {TraceStatus::succeeded, RunAssertionStatus::failed, true},
    };
    for (const auto& c : cases) {
        // Every case is given a completion time, even the running one, so the button's state can't
        // be put down to a missing one.
        const auto current = run(c.status, test::fixtureTime);
        std::optional<RunEvaluationReport> evaluation;
        if (c.assertion) {
            evaluation = test::makeEvaluation(current.id());
            evaluation->assertions[0].status = *c.assertion;
        }
        // The evaluation is set even when it is empty, which clears the one left by the case
        // before. Otherwise the failed run without assertions would be tested with the passed
        // report of the previous case.
        change([&] {
            hub().set<WorkbenchField::executionRun>(current);
            hub().set<WorkbenchField::runEvaluation>(evaluation);
        });
        EXPECT_EQ(view->button("Pin Regression")->isEnabled(), c.enabled) << enumName(c.status);
        EXPECT_TRUE(view->button("Offline Eval")->isEnabled());
        EXPECT_TRUE(view->button("Export Run JSONL")->isEnabled());
    }
}

TEST_F(AdvancedCapabilitiesViewTest, TheTraceSectionWarnsFrom450AndListsTwelveSpans) {
    // One span more than the section lists. The first gets a duration and the second gets a failed
    // status, and they are told apart by row below.
    auto trace = test::storedTrace(hub().state().taskRun.id, 13);
    trace.spans[1].status = TraceStatus::failed;
    trace.spans[0].durationMilliseconds = 7;
    // 449 and 450 are the two sides of the warning's threshold; 0 and 500 are the ends of the
    // range. The trace stays the same in every pass, so the count alone moves the warning.
    for (const auto& [count, warned] :
         std::vector<std::pair<std::int64_t, bool>>{{0, false}, {449, false}, {450, true}, {500, true}}) {
        change([&] {
            hub().set<WorkbenchField::evalTrace>(trace);
            hub().set<WorkbenchField::traceHistoryCount>(count);
        });
        EXPECT_EQ(test::shownIn(view->retentionWarning(), world.window), warned) << count;
        EXPECT_EQ(value("History"), std::to_string(count) + "/500");
    }
    EXPECT_EQ(value("Spans"), "13");
    EXPECT_EQ(view->spanRows().size(), AdvancedCapabilitiesView::shownSpans);
    EXPECT_EQ(childText(*view->spanRows()[0], "duration"), "7 ms");
    EXPECT_EQ(childText(*view->spanRows()[1], "duration"), "\u2014");
    EXPECT_EQ(childText(*view->spanRows()[0], "availability"), "unavailable");
    // The state is the trace's own: it stays "succeeded" although one of its spans failed.
    EXPECT_EQ(view->traceState()->value()->text(), "succeeded");
    EXPECT_EQ(value("Legacy trace (read-only)"), trace.id.text().substr(0, 12));
}

// Both exports, each written and read back, then cancelled (nothing written, the status line as it was).
TEST_F(AdvancedCapabilitiesViewTest, ExportsAreWrittenWholeWithALineFeedAfterEveryLineAndCancelWritesNothing) {
    const QTemporaryDir folder;
    const auto current = run(TraceStatus::succeeded, test::fixtureTime);
    std::vector<ExecutionEvent> events;
    for (int index = 1; index <= 3; ++index) {
        events.push_back(
            test::makeEvent(current.id(), index, ExecutionEventCategory::model, ExecutionEventPhase::completed));
    }
    change([&] {
        hub().set<WorkbenchField::executionRun>(current);
        hub().set<WorkbenchField::executionEvents>(events);
    });
    for (int index = 0; index < 3; ++index) {
        auto trace = test::storedTrace(hub().state().taskRun.id, 4);
        // The trace is captured by value because the queued write may run after this pass's local
        // is gone.
        hub().storeWriter()->enqueue([trace](LocalSQLiteStore& store) { store.saveEvalTrace(trace); });
    }
    std::string traces = hub().pipeline().safeTraceJSONLines();
    // This has to stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(traces.empty());
    ASSERT_NE(traces.back(), '\n') << "the recorder leaves the last line open";
    // The exported file closes its last line, so the expected text gains one line feed. The run
    // evidence already ends with one and is compared as it is.
    traces += '\n';
    const std::string evidence = hub().pipeline().safeExecutionJSONLines();

    const struct {
        const char* file;
        std::function<void()> run;
        std::string expected;
        std::string_view success;
        QString proposed;
    } exports[] = {
        {"run.jsonl", [&] { view->exportSafeExecutionJSONL(); }, evidence,
         AdvancedCapabilitiesView::runEvidenceExported, QStringLiteral("Tolvarine-run-evidence.jsonl")},
        {"traces.jsonl", [&] { view->exportSafeTraceJSONL(); }, traces, AdvancedCapabilitiesView::tracesExported,
         QStringLiteral("Tolvarine-structured-traces.jsonl")},
    };
    for (const auto& entry : exports) {
        const QString path = folder.filePath(QString::fromLatin1(entry.file));
        // The answer must be in place before the export opens its dialog.
        dialogs.setNextPath(path);
        entry.run();
        // The success message is the signal that the file can be read; reading straight after the
        // call could come before the write.
        ASSERT_TRUE(QTest::qWaitFor([&] { return hub().state().statusMessage == entry.success; }, 20000))
            << hub().state().statusMessage;
        EXPECT_TRUE(dialogs.shownFileDialogs().back().startPath.endsWith(entry.proposed));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), entry.expected) << entry.file;

        // Cancelled: no file, the status line untouched.
        hub().set<WorkbenchField::statusMessage>("Untouched");
        const QString cancelled = folder.filePath(QStringLiteral("cancelled-") + QString::fromLatin1(entry.file));
        // Counted before the export, so that the wait below sees this dialog and not an earlier
        // one.
        const auto dialogsBefore = dialogs.shownFileDialogs().size();
        dialogs.setNextPath(std::nullopt);
        entry.run();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.shownFileDialogs().size() > dialogsBefore; }, 20000));
        // The dialog having been shown doesn't mean the export is over. Settling first gives a
        // late status message time to replace "Untouched" and be noticed.
        test::HubWorld::settle(hub());
        EXPECT_EQ(hub().state().statusMessage, "Untouched");
        EXPECT_FALSE(QFile::exists(cancelled));
    }
    // The text ends with a line feed, so splitting leaves an empty last piece, which is skipped.
    for (const auto& line : QString::fromStdString(evidence).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_FALSE(line.contains(QLatin1Char('\r')));
    }
    EXPECT_EQ(evidence.back(), '\n');
}

}  // namespace
}  // namespace tolvarine
