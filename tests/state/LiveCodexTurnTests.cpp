// The live Codex turn on a real hub, store and runner, with the fake app-server playing the agent: the
// refusals and their order, the recorded start, the outcomes and their final texts, and the cancel, which
// ends the agent and everything it started, leaves the run cancelled at once and across a relaunch, and is
// undone by nothing the stream still brings.
#include "LiveTurnWorld.hpp"
#include "ProcessWatch.hpp"

#include "context/PromptPrivacy.hpp"
#include "state/WorkbenchServices.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tolvarine {
namespace {

using test::codexDelta;
using test::codexItem;
using test::codexTurn;
using test::codexUsage;
using test::LiveTurnWorld;
using CodexStatus = CodexAppServerTranscriptStatus;

class LiveCodexTurnTests : public test::LiveTurnTest {
protected:
    /// Runs a turn to its end.
    void runTurn() {
        agents().runLiveCodexSession();
        ASSERT_TRUE(live.awaitTurnEnd());
    }
};

TEST_F(LiveCodexTurnTests, RefusalsComeInTheirOrderAndChangeNothingElse) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string status;
    };
    const std::vector<Case> cases = {
        // The prompt is checked before the research: the research no longer matches a blank prompt either.
        {"blank prompt", [&] { hub().set<WorkbenchField::taskPrompt>(" \n\t "); }, "Task prompt is empty"},
        {"research for another prompt", [&] { hub().set<WorkbenchField::taskPrompt>("Another prompt"); },
         "Research current task plugins and Skills before execution"},
        {"research not approved", [&] { hub().approvedCapabilityPreflightFingerprint().reset(); },
         "Review and approve the task research before execution"},
        {"implementer bound to Claude Code", [&] { live.bindImplementerToClaudeCode(); },
         "The locked implementer model is not a Codex runtime"},
        {"other work running", [&] { hub().tasks().claim("other"); },
         "Wait for the current operation before starting a live Codex session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live.start();
        live.readyForTurn();
        c.arrange();
        const auto before = hub().state();
        agents().runLiveCodexSession();
        auto expected = before;
        expected.statusMessage = c.status;
        EXPECT_EQ(hub().state(), expected);
        EXPECT_FALSE(agents().appServerTask);
        hub().tasks().release("other");
        test::HubWorld::settle(hub());
    }
    EXPECT_EQ(live.world.agentLog().find("app-server"), std::string::npos) << "no agent was started";
}

// The model-call gate asks for the manifest first: the task does not move and nothing is recorded.
TEST_F(LiveCodexTurnTests, WithoutAManifestTheGateRefusesAndNothingChanges) {
    hub().pipeline().advanceTask(TaskRunState::plan);
    hub().update<WorkbenchField::contextPack>([](ContextPack& pack) { pack.manifest.reset(); });
    auto expected = hub().state();
    agents().runLiveCodexSession();
    expected.statusMessage = "A fresh context manifest is required before model execution";
    EXPECT_EQ(hub().state(), expected);
    EXPECT_FALSE(agents().appServerTask);
    EXPECT_EQ(live.world.agentLog().find("app-server"), std::string::npos) << "no agent was started";
}

TEST_F(LiveCodexTurnTests, ACompletedTurnIsRecordedStoredAndMovesTheTaskToReview) {
    live.useCodexScript(codexTurn(
        {codexDelta("Hello "), codexDelta("world"), codexItem("item-1", "commandExecution"),
         codexItem("item-1", "commandExecution", "completed", {{"durationMs", 12}}), codexUsage(1234, 234, 56)},
        {{"status", "completed"}, {"cost", 0.5}}));
    std::vector<bool> busyWhileRunning;
    QObject::connect(&hub(), &WorkbenchViewModel::changed, [&](const WorkbenchFieldSet&) {
        if (hub().state().isAppServerRunning) busyWhileRunning.push_back(hub().state().isBusy);
    });
    agents().runLiveCodexSession();
    EXPECT_TRUE(hub().state().isBusy);
    EXPECT_TRUE(hub().state().isAppServerRunning);
    EXPECT_EQ(hub().state().statusMessage, "Starting live Codex app-server session...");
    EXPECT_EQ(hub().state().taskRun.state, TaskRunState::execution);
    ASSERT_TRUE(live.awaitTurnEnd());

    const auto& state = hub().state();
    EXPECT_EQ(state.statusMessage, "Live Codex session completed");
    EXPECT_EQ(state.taskRun.state, TaskRunState::review);
    EXPECT_FALSE(state.isBusy);
    EXPECT_FALSE(state.isAppServerRunning);
    EXPECT_FALSE(busyWhileRunning.empty());
    EXPECT_TRUE(std::all_of(busyWhileRunning.begin(), busyWhileRunning.end(), [](bool busy) { return busy; }));

    ASSERT_TRUE(state.appServerTranscript);
    const auto& transcript = *state.appServerTranscript;
    EXPECT_EQ(transcript.status, CodexStatus::completed);
    EXPECT_EQ(transcript.threadID, "thread-1");
    EXPECT_EQ(transcript.turnID, "turn-1");
    EXPECT_EQ(transcript.taskID, state.taskRun.id);
    ASSERT_TRUE(state.promptAssembly);
    EXPECT_EQ(state.promptAssembly->originalPrompt, std::string(WorkbenchViewModel::defaultTaskPrompt));

    // Five events of the start, then the tool's two, then the turn's end, numbered from 1.
    EXPECT_EQ(live.eventNames(), (std::vector<std::string>{"context.manifest", "memory.references", "policy.resolved",
                                                           "sandbox.resolved", "codex.turn", "codex.commandExecution",
                                                           "codex.commandExecution", "codex.turn", "run.completed"}));
    for (std::size_t index = 0; index < state.executionEvents.size(); ++index) {
        EXPECT_EQ(state.executionEvents[index].sequence, static_cast<std::int64_t>(index) + 1);
    }
    const auto& sandbox = state.executionEvents[3];
    EXPECT_EQ(sandbox.attributes.at("sandbox.mode"), "readOnly");
    const auto& toolDone = state.executionEvents[6];
    EXPECT_EQ(toolDone.phase, ExecutionEventPhase::completed);
    EXPECT_EQ(toolDone.adapterItemID, "item-1");
    EXPECT_EQ(toolDone.durationMilliseconds, 12);
    EXPECT_EQ(toolDone.attributes.at("tool.kind"), "commandExecution");

    ASSERT_TRUE(state.executionRun);
    const auto& run = *state.executionRun;
    EXPECT_EQ(run.status, TraceStatus::succeeded);
    EXPECT_EQ(run.envelope.adapter, ExecutionAdapter::codexAppServer);
    EXPECT_EQ(run.envelope.protocolVersion, "codex-app-server-v2");
    EXPECT_EQ(run.envelope.promptFingerprint, PromptPrivacy::fingerprint(state.promptAssembly->assembledPrompt));
    EXPECT_EQ(run.eventCount, 9);
    EXPECT_EQ(run.toolCount, 1);
    EXPECT_EQ(run.tokenUsage, TokenUsage::make(MetricAvailability::providerReported, 1234, 234, 56, 0));
    EXPECT_EQ(run.cost.availability, MetricAvailability::providerReported);
    ASSERT_TRUE(state.runEvaluation);

    // What the hub holds is what the store holds.
    const auto store = live.store();
    EXPECT_EQ(store->fetchExecutionEvents(run.envelope.runID), state.executionEvents);
    const auto runs = store->fetchExecutionRuns();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0], run);
    const auto transcripts = store->fetchCodexAppServerTranscripts();
    ASSERT_FALSE(transcripts.empty());
    // The store keeps times to the whole second.
    EXPECT_EQ(json::dump(json::encode(transcripts[0])),
              json::dump(json::encode(transcript.structuralPersistenceCopy())));

    // The agent got the assembled prompt, with the runtime's default model and a fresh trace context.
    const auto record = test::readFile(live.codexRecord());
    EXPECT_NE(record.find(R"("method":"turn\/start")"), std::string::npos) << record;
    EXPECT_EQ(record.find("\"model\""), std::string::npos);
    EXPECT_NE(record.find("traceparent"), std::string::npos);
}

// The agent's messages of one turn are entries of their own, never one run-on text ("…first.The check
// finished"): told apart by their items, and, where the pieces name none, by what the turn did between them, also
// where that adds no entry (command output after the first, whose note is shown once).
TEST_F(LiveCodexTurnTests, EachMessageOfTheAgentIsAnEntryOfItsOwn) {
    const Json output = {{"send", {{"method", "item/commandExecution/outputDelta"}, {"params", {{"delta", "ok"}}}}}};
    const Json pause = {{"sleep", 0.3}};
    struct Case {
        const char* name;
        std::vector<Json> body;
    };
    const Case cases[] = {
        {"items",
         {codexDelta("running the slow check first.", "msg-1"), codexItem("item-1", "commandExecution"),
          codexItem("item-1", "commandExecution", "completed"), codexDelta("The check ", "msg-2"),
          codexDelta("finished.", "msg-2"), codexDelta("Everything passed.", "msg-3")}},
        // The output between two messages comes apart from them, so that a batch of the stream holds it alone.
        {"command output",
         {output, codexDelta("running the slow check first."), pause, output, pause, codexDelta("The check "),
          codexDelta("finished."), pause, output, pause, codexDelta("Everything passed.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live.useCodexScript(codexTurn(c.body));
        live.start();
        live.readyForTurn();
        runTurn();
        ASSERT_TRUE(hub().state().appServerTranscript);
        std::vector<std::string> messages;
        for (const auto& entry : hub().state().appServerTranscript->entries) {
            if (entry.kind == CodexAppServerTranscriptEntryKind::assistant) messages.push_back(entry.text);
        }
        EXPECT_EQ(messages, (std::vector<std::string>{"running the slow check first.", "The check finished.",
                                                      "Everything passed."}));
    }
}

TEST_F(LiveCodexTurnTests, EachWayATurnEndsHasItsRecordAndFinalText) {
    struct Case {
        std::string name;
        Json script;
        CodexStatus transcript;
        TraceStatus run;
        std::string finalText;
        std::string lastEvent;
    };
    const std::vector<Case> cases = {
        {"the turn fails", codexTurn({codexDelta("partial")}, {{"status", "failed"}}), CodexStatus::failed,
         TraceStatus::failed, "Live Codex session needs attention", "run.failed"},
        // A request for approval stops the turn: nothing is approved, and the task stays in execution.
        {"the agent asks for input",
         codexTurn(
             {{{"send",
                {{"id", 99}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"itemId", "item-9"}}}}}},
              {{"sleep", 30}}},
             nullptr),
         CodexStatus::needsInput, TraceStatus::needsAttention, "Live Codex stopped for interactive handling",
         "approval.requested"},
        // The agent dies in the middle of the turn, leaving a grandchild that holds its output open.
        {"the agent exits early", codexTurn({{{"grandchild", 1}}, {{"exit", 3}}}, nullptr), CodexStatus::failed,
         TraceStatus::failed, "Live Codex session needs attention", "run.failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live.useCodexScript(c.script);
        live.start();
        live.readyForTurn();
        runTurn();
        const auto& state = hub().state();
        ASSERT_TRUE(state.appServerTranscript);
        EXPECT_EQ(state.appServerTranscript->status, c.transcript);
        EXPECT_EQ(state.statusMessage, c.finalText);
        EXPECT_EQ(state.taskRun.state, TaskRunState::execution);
        ASSERT_TRUE(state.executionRun);
        EXPECT_EQ(state.executionRun->status, c.run);
        EXPECT_EQ(live.eventNames().back(), c.lastEvent);
        EXPECT_FALSE(state.isBusy);
    }
    // The request for input got no answer: the agent read nothing with the request's id.
    EXPECT_EQ(test::readFile(live.codexRecord()).find("\"id\":99"), std::string::npos);
}

TEST_F(LiveCodexTurnTests, ARunnerStoppedFromElsewhereEndsTheTurnWithoutATerminalEvent) {
    live.useCodexScript(codexTurn({codexDelta("working"), {{"sleep", 600}}}, nullptr));
    agents().runLiveCodexSession();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return hub().state().statusMessage == "Streaming live Codex output..."; }));
    hub().services().appServerRunner->cancel();
    ASSERT_TRUE(live.awaitTurnEnd());
    const auto& state = hub().state();
    ASSERT_TRUE(state.appServerTranscript);
    EXPECT_EQ(state.appServerTranscript->status, CodexStatus::failed);
    EXPECT_EQ(state.appServerTranscript->errorMessage, "Codex app-server ended without a terminal turn event.");
    EXPECT_EQ(state.statusMessage, "Live Codex session needs attention");
    EXPECT_EQ(state.executionRun->status, TraceStatus::failed);
}

TEST_F(LiveCodexTurnTests, ACancelEndsTheAgentAndItsDescendantsAndTheRunStaysCancelledAcrossARelaunch) {
    // Seconds no other process sleeps, to find the agent's grandchild by its arguments.
    const auto seconds = std::to_string(3'000'000 + ::getpid() % 100'000);
    struct Case {
        std::string name;
        Json script;
        bool waitForOutput;
    };
    const std::vector<Case> cases = {
        // Before the agent reported anything: the transcript is still idle.
        {"at once", codexTurn({{{"sleep", 600}}}, nullptr), false},
        // Mid-turn, with an agent that ignores SIGTERM and a grandchild of its own.
        {"mid-turn",
         codexTurn(
             {{{"ignoreSigterm", true}}, {{"grandchild", std::stoi(seconds)}}, codexDelta("working"), {{"sleep", 600}}},
             nullptr),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live.useCodexScript(c.script);
        live.start();
        live.readyForTurn();
        agents().runLiveCodexSession();
        if (c.waitForOutput) {
            ASSERT_TRUE(test::processEventsUntil(
                [&] { return hub().state().statusMessage == "Streaming live Codex output..."; }));
            ASSERT_EQ(test::processesRunning({"sleep", seconds}).size(), 1u);
        }
        agents().cancelLiveCodexSession();
        EXPECT_EQ(hub().state().statusMessage, "Cancelling live Codex session...");
        EXPECT_TRUE(hub().state().isAppServerRunning) << "the end clears the flags";
        ASSERT_TRUE(live.awaitTurnEnd());

        const auto& state = hub().state();
        EXPECT_EQ(state.statusMessage, "Live Codex session cancelled");
        EXPECT_EQ(state.appServerTranscript->status, CodexStatus::cancelled);
        EXPECT_EQ(state.taskRun.state, TaskRunState::execution);
        ASSERT_TRUE(state.executionRun);
        EXPECT_EQ(state.executionRun->status, TraceStatus::cancelled);
        EXPECT_TRUE(state.executionRun->completedAt.has_value());
        EXPECT_TRUE(test::processesRunning({"sleep", seconds}).empty()) << "no descendant of the agent is left";

        // The stored run says cancelled, so a relaunch has nothing to pause.
        const auto runID = state.executionRun->envelope.runID;
        live.start();
        ASSERT_TRUE(hub().state().executionRun);
        EXPECT_EQ(hub().state().executionRun->envelope.runID, runID);
        EXPECT_EQ(hub().state().executionRun->status, TraceStatus::cancelled);
        EXPECT_EQ(hub().state().executionRun->needsAttentionReason, std::nullopt);
    }
    // Cancelling when nothing runs changes nothing, not even the status line.
    const auto before = hub().state();
    agents().cancelLiveCodexSession();
    EXPECT_EQ(hub().state(), before);
}

/// Waits for `condition` without running the event loop, so that nothing the hub's workers hand to the GUI
/// thread meanwhile is taken; false after a minute.
bool holdsWithoutTheEventLoop(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The cancel of a turn whose agent has already failed: the events and the error its stream holds by then, and
// the batch already handed to the GUI thread, reach neither the transcript nor the run. The run is cancelled at
// once, in the hub and in the store.
TEST_F(LiveCodexTurnTests, ACancelHoldsAgainstWhatTheStreamStillBrings) {
    // The agent fails after its first output, leaving a grandchild that holds its output open until the runner,
    // having read the agent's end as an error, ends its process group.
    const auto seconds = std::to_string(3'400'000 + ::getpid() % 100'000);
    const auto exited = live.world.directory.path() / "agent-exited";
    const auto script = live.world.directory.write(
        "codex-script.json",
        json::dump(codexTurn({codexDelta("working"), {{"grandchild", std::stoi(seconds)}}, {{"exit", 3}}}, nullptr)));
    live.world.directory.writeExecutable(
        "bin/codex", "#!/bin/sh\n'" + test::supportDirectory() + "/fake-codex-app-server' --script '" +
                         script.string() + "' \"$@\"\nstatus=$?\ntouch '" + exited.string() + "'\nexit $status\n");
    agents().runLiveCodexSession();
    ASSERT_TRUE(holdsWithoutTheEventLoop([&] {
        return std::filesystem::exists(exited) && test::processesRunning({"sleep", seconds}).empty();
    })) << "the stream ended with its error";
    ASSERT_EQ(hub().state().appServerTranscript->status, CodexStatus::idle) << "nothing was folded yet";

    agents().cancelLiveCodexSession();
    EXPECT_EQ(hub().state().statusMessage, "Cancelling live Codex session...");
    const auto cancelled = *hub().state().appServerTranscript;
    EXPECT_EQ(cancelled.status, CodexStatus::cancelled);
    const auto events = hub().state().executionEvents;
    ASSERT_TRUE(hub().state().executionRun);
    EXPECT_EQ(hub().state().executionRun->status, TraceStatus::cancelled);
    EXPECT_TRUE(hub().state().executionRun->completedAt.has_value());
    // Stored so before the stream's end is taken: the writer makes what was queued, the event loop stays still.
    hub().storeWriter()->flush();
    const auto runID = hub().state().executionRun->envelope.runID;
    const auto storedRun = [&] {
        for (const auto& run : live.store()->fetchExecutionRuns()) {
            if (run.envelope.runID == runID) return std::optional(run.status);
        }
        return std::optional<TraceStatus>();
    };
    EXPECT_EQ(storedRun(), TraceStatus::cancelled);

    ASSERT_TRUE(live.awaitTurnEnd());
    const auto& state = hub().state();
    EXPECT_EQ(state.statusMessage, "Live Codex session cancelled");
    EXPECT_EQ(*state.appServerTranscript, cancelled) << "nothing of the stream was folded after the cancel";
    EXPECT_EQ(state.executionEvents, events);
    EXPECT_EQ(state.executionRun->status, TraceStatus::cancelled);
    EXPECT_EQ(storedRun(), TraceStatus::cancelled);
}

}  // namespace
}  // namespace tolvarine
