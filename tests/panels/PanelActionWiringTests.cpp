// Each button of the task-flow, agent, knowledge and oversight panels calls the hub's operation it stands for:
// a click in one world leaves the hub as a direct call of that operation leaves it in a twin world made the
// same way (the status line it writes, the fields it changes in that turn, the busy flag), and the click
// changes something at all.
#include "PanelWorld.hpp"
#include "PlanFixtures.hpp"
#include "StoreFixtures.hpp"
#include "TaskFlowRecords.hpp"

#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "panels/AdvancedCapabilitiesView.hpp"
#include "panels/KnowledgeAndPlanView.hpp"
#include "panels/LiveClaudeCodeSessionView.hpp"
#include "panels/LiveCodexSessionView.hpp"
#include "panels/PlanRevisionSection.hpp"
#include "panels/TaskCapabilityPreflightView.hpp"
#include "panels/TaskChecksSection.hpp"
#include "panels/TaskControlView.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"

#include <QAbstractButton>
#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using Hub = WorkbenchViewModel;

/// What an action left in the hub, right after it and in the turn that followed.
struct Outcome {
    // The project's folder in it is replaced by "<project>", so a message that names a path
    // compares equal between two worlds.
    std::string status;
    // The fields of the first change signal after the action; empty when the hub sent none in that
    // turn.
    WorkbenchFieldSet changed;
    // Read right after the action, before the event loop runs, so it shows the flag as the call
    // itself left it.
    bool busy = false;
};

// Replaces each occurrence of the folder, so with the folder "/tmp/a" the text "/tmp/a/x in
// /tmp/a" becomes "<project>/x in <project>". The search starts again from the front after each
// replacement, so the folder must not be empty or a part of "<project>", or the loop would not
// end.
std::string withoutFolder(std::string text, const std::string& folder) {
    for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder))
        text.replace(at, folder.size(), "<project>");
    return text;
}

// Runs the action on a hub with a known status and records what it did. The events of that first
// status, and of whatever was set before, are processed before the listener is connected;
// otherwise their fields would be taken for the action's own.
Outcome outcomeOf(test::PanelWorld& world, const std::function<void()>& act) {
    Hub& hub = *world.viewModel;
    hub.set<WorkbenchField::statusMessage>("Before the action");
    test::processPendingEvents();
    std::optional<WorkbenchFieldSet> first;
    // Only the first signal counts: after signals with {A} and then {B}, `first` still holds {A}.
    // Work that the action started and that reports later therefore does not get into the
    // comparison.
    const auto connection =
        QObject::connect(&hub, &Hub::changed, [&](const WorkbenchFieldSet& fields) { first = first.value_or(fields); });
    act();
    // Status and busy flag are copied before the next event is processed, so a result that arrives
    // through the event loop cannot replace them.
    Outcome outcome{withoutFolder(hub.state().statusMessage, world.project), {}, hub.state().isBusy};
    QCoreApplication::processEvents();
    // The listener refers to the local `first`, while the hub lives on in the caller's world, so
    // the connection must end before this function returns.
    QObject::disconnect(connection);
    outcome.changed = first.value_or(WorkbenchFieldSet());
    return outcome;
}

/// A prompt with an approved research of it: every task-flow button is enabled.
void withApprovedResearch(Hub& hub) {
    hub.set<WorkbenchField::taskPrompt>("Fix the upload retry in src/retry.ts");
    test::storeResearch(hub, true);
}

// A finished session of the selected project whose confirmed id equals its own id, together with
// the approved research, for the row that clicks Resume.
void resumable(Hub& hub) {
    ClaudeCodeSessionTranscript transcript;
    transcript.id = Uuid::random();
    // The path goes in as the preflight resolves it, not as the hub's selected path spells it.
    transcript.projectPath = TaskCapabilityPreflight::resolvedProjectPath(hub.state().selectedProjectPath);
    transcript.status = ClaudeCodeSessionStatus::completed;
    transcript.sessionID = "11111111-2222-3333-4444-555555555555";
    transcript.confirmedSessionID = transcript.sessionID;
    transcript.runCount = 1;
    hub.set<WorkbenchField::claudeCodeTranscript>(transcript);
    withApprovedResearch(hub);
}

void failedRun(Hub& hub) {
    // The run carries the id of the task this hub holds now, so each world gets a run of its own
    // task.
    const auto taskID = hub.state().taskRun.id;
    hub.set<WorkbenchField::executionRun>(
        test::makeRun(TraceStatus::failed, test::fixtureTime, test::fixtureTime, Uuid::random(), taskID));
}

/// A policy file that no longer reads: a reload shows why.
void brokenPolicy(Hub& hub) {
    const std::filesystem::path folder = std::filesystem::path(hub.state().selectedProjectPath) / ".tolvarine";
    // An output stream does not create missing folders; without this step the open would fail
    // quietly and there would be no broken file to reload.
    std::filesystem::create_directories(folder);
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a reload reads it. The array and the object are left open, which makes it invalid JSON.
    std::ofstream(folder / "policy.json") << "{ \"rules\": [";
}

// Serves the two plan buttons and the proposal's button: the proposal is made against the very
// revision that is set as the hub's plan.
void proposedPlan(Hub& hub) {
    const auto revision = test::chainRevision(hub.state().taskRun.id, 3, PlanRevisionState::proposed);
    hub.set<WorkbenchField::goalPlanRevision>(revision);
    // There is just one proposal, so the button found by name and the operation's `at(0)` mean the
    // same one.
    hub.set<WorkbenchField::taskUpdateProposals>({test::proposalAgainst(revision)});
}

// One row of the table. `prepare` runs in both worlds, `button` only in the clicked one and
// `operation` only in the called one, so `prepare` must lead to comparable states each time it
// runs.
struct Wiring {
    const char* control;
    std::function<void(Hub&)> prepare;
    /// Makes the panel in the window and gives the button.
    std::function<QAbstractButton*(Hub&, QWidget&)> button;
    std::function<void(Hub&)> operation;
};

// The index is the button's place in the view's list, from 0 for Research to 9 for Capabilities in
// the rows below; reordering the view's buttons means changing those rows. The window owns the new
// view.
QAbstractButton* taskControl(Hub& hub, QWidget& window, std::size_t index) {
    return (new TaskControlView(hub, &window))->buttons()[index];
}

QAbstractButton* advanced(Hub& hub, QWidget& window, std::string_view title) {
    // The panel's dialogs live as long as the window it is made in.
    auto* dialogs = new WorkbenchDialogs(&window);
    return (new AdvancedCapabilitiesView(hub, *dialogs, &window))->button(title);
}

TEST(PanelActionWiringTest, EveryButtonCallsItsOperation) {
    const Wiring wirings[] = {
        {"Task: Research", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 0); },
         [](Hub& h) { h.pipeline().prepareTask(); }},
        {"Task: Context", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 1); },
         [](Hub& h) { h.pipeline().collectTaskContext(false); }},
        {"Task: Run Codex", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 2); },
         [](Hub& h) { h.pipeline().runDelegatedCodex(); }},
        {"Task: Run Claude", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 3); },
         [](Hub& h) { h.agents().runLiveClaudeCodeSession(false); }},
        {"Task: Verify", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 4); },
         [](Hub& h) { h.pipeline().runLocalVerification(); }},
        {"Task: Harness", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 5); },
         [](Hub& h) { h.pipeline().runHarness(); }},
        {"Task: Split", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 6); },
         [](Hub& h) { h.pipeline().planMultiAgentCoding(); }},
        {"Task: Run Slices", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 7); },
         [](Hub& h) { h.pipeline().runMultiAgentSlices(); }},
        {"Task: Chief", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 8); },
         [](Hub& h) { h.pipeline().refreshChiefBrief(); }},
        {"Task: Capabilities", withApprovedResearch, [](Hub& h, QWidget& w) { return taskControl(h, w, 9); },
         [](Hub& h) { h.pipeline().refreshAdvancedCapabilities(); }},
        {"Research: Research Again", withApprovedResearch,
         [](Hub& h, QWidget& w) { return (new TaskCapabilityPreflightView(h, &w))->researchAgainButton(); },
         [](Hub& h) { h.pipeline().prepareTask(); }},
        {"Live Codex: Run Live", withApprovedResearch,
         [](Hub& h, QWidget& w) { return (new LiveCodexSessionView(h, &w))->runButton(); },
         [](Hub& h) { h.agents().runLiveCodexSession(); }},
        {"Live Codex: Cancel", [](Hub& h) { h.set<WorkbenchField::isAppServerRunning>(true); },
         [](Hub& h, QWidget& w) { return (new LiveCodexSessionView(h, &w))->cancelButton(); },
         [](Hub& h) { h.agents().cancelLiveCodexSession(); }},
        {"Live Claude: New Claude", withApprovedResearch,
         [](Hub& h, QWidget& w) { return (new LiveClaudeCodeSessionView(h, &w))->newButton(); },
         [](Hub& h) { h.agents().runLiveClaudeCodeSession(false); }},
        {"Live Claude: Resume", resumable,
         [](Hub& h, QWidget& w) { return (new LiveClaudeCodeSessionView(h, &w))->resumeButton(); },
         [](Hub& h) { h.agents().runLiveClaudeCodeSession(true); }},
        {"Live Claude: Cancel", [](Hub& h) { h.set<WorkbenchField::isClaudeCodeRunning>(true); },
         [](Hub& h, QWidget& w) { return (new LiveClaudeCodeSessionView(h, &w))->cancelButton(); },
         [](Hub& h) { h.agents().cancelClaudeCodeSession(); }},
        {"Advanced: Offline Eval", failedRun, [](Hub& h, QWidget& w) { return advanced(h, w, "Offline Eval"); },
         [](Hub& h) { h.pipeline().runOfflineExecutionEvaluation(); }},
        {"Advanced: Pin Regression", failedRun, [](Hub& h, QWidget& w) { return advanced(h, w, "Pin Regression"); },
         [](Hub& h) { h.pipeline().promoteFailedTraceToRegression(); }},
        {"Advanced: Reload Policy", brokenPolicy, [](Hub& h, QWidget& w) { return advanced(h, w, "Reload Policy"); },
         [](Hub& h) { h.refreshProjectPolicy(); }},
        {"Plan: Reject", proposedPlan,
         [](Hub& h, QWidget& w) { return (new KnowledgeAndPlanView(h, &w))->plan()->rejectButton(); },
         [](Hub& h) { h.pipeline().rejectGoalPlan(); }},
        {"Plan: Activate", proposedPlan,
         [](Hub& h, QWidget& w) { return (new KnowledgeAndPlanView(h, &w))->plan()->activateButton(); },
         [](Hub& h) { h.pipeline().activateGoalPlan(); }},
        {"Proposal: Approve Revision", proposedPlan,
         [](Hub& h, QWidget& w) -> QAbstractButton* {
             // A missing child gives null here, which the loop reports before anything uses the
             // button.
             return (new KnowledgeAndPlanView(h, &w))
                 ->checks()
                 ->findChild<WorkbenchButton*>(QStringLiteral("approveProposal"));
         },
         [](Hub& h) { h.pipeline().approveTaskUpdateProposal(h.state().taskUpdateProposals.at(0).id); }},
    };
    // A failed ASSERT leaves the whole test, so the rows after it do not run; a failed EXPECT lets
    // the loop go on.
    for (const auto& wiring : wirings) {
        SCOPED_TRACE(wiring.control);
        test::PanelWorld clicked;
        wiring.prepare(*clicked.viewModel);
        // The panel is made after `prepare`, so it is built from the prepared state, and before
        // the window is shown, so it appears with it.
        QAbstractButton* button = wiring.button(*clicked.viewModel, clicked.window);
        clicked.window.show();
        test::processPendingEvents();
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(&clicked.window));
        // Qt ignores click() on a disabled button; checking this first tells a badly prepared
        // state from a button that is not wired.
        ASSERT_TRUE(button->isEnabled());
        const Outcome click = outcomeOf(clicked, [&] { button->click(); });

        // The twin has no panel, so its outcome comes from the operation alone. It is made after
        // the click's outcome was taken, while the clicked world still exists.
        test::PanelWorld called;
        wiring.prepare(*called.viewModel);
        // Delivers the changes made by `prepare`, as was done in the clicked world, so both start
        // their action from a settled hub.
        test::processPendingEvents();
        const Outcome call = outcomeOf(called, [&] { wiring.operation(*called.viewModel); });
        EXPECT_EQ(click.status, call.status);
        EXPECT_TRUE(click.changed == call.changed);
        EXPECT_EQ(click.busy, call.busy);
        // Two outcomes also match when neither side did anything: the status is still "Before the
        // action" and no field changed. This check fails in that case, so a row whose operation
        // has no effect cannot pass.
        EXPECT_TRUE(click.status != "Before the action" || !click.changed.empty()) << "the click did nothing";
    }
}

}  // namespace
}  // namespace tolvarine
