// The live Claude Code turn on a real hub, store and runner, with the fake Claude Code playing recorded
// turns: the refusals (resume ones included), a completed turn and its resumption, refused tool requests,
// a turn without a result, and the cancel of an agent that ignores SIGTERM and runs a detached tool.
#include "LiveTurnWorld.hpp"
#include "ProcessWatch.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"
#include "governance/Decimal.hpp"
#include "state/WorkbenchServices.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tolvarine {
namespace {

using test::LiveTurnWorld;
using ClaudeStatus = ClaudeCodeSessionStatus;

class LiveClaudeCodeTurnTests : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    /// A hub (started afresh) ready for a Claude Code turn.
    void restart() {
        live.start();
        live.readyForTurn();
        live.bindImplementerToClaudeCode();
    }

    WorkbenchViewModel& hub() { return *live.hub; }
    AgentSessionController& agents() { return live.hub->agents(); }

    void runTurn(bool resume = false) {
        agents().runLiveClaudeCodeSession(resume);
        ASSERT_TRUE(live.awaitTurnEnd());
    }

    /// The arguments of the fake's calls in print mode, one line each.
    std::vector<std::string> printCalls() const {
        std::vector<std::string> calls;
        std::istringstream log(live.world.agentLog());
        for (std::string line; std::getline(log, line);) {
            if (line.find("--print") != std::string::npos) calls.push_back(line);
        }
        return calls;
    }

    LiveTurnWorld live;
};

TEST_F(LiveClaudeCodeTurnTests, RefusalsComeInTheirOrderAndChangeNothingElse) {
    const auto otherProject = live.world.makeRepository("elsewhere");
    struct Case {
        std::string name;
        bool resume;
        std::function<void()> arrange;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"blank prompt", false, [&] { hub().set<WorkbenchField::taskPrompt>("  "); }, "Task prompt is empty"},
        {"research not approved", false, [&] { hub().approvedCapabilityPreflightFingerprint().reset(); },
         "Review and approve the task research before execution"},
        {"implementer bound to Codex", false, [&] { hub().set<WorkbenchField::roleModelBindings>({}); },
         "The locked implementer model is not an explicit Claude Code model"},
        {"Claude Code without an explicit model", false, [&] { live.bindImplementerToClaudeCode("runtime-default"); },
         "The locked implementer model is not an explicit Claude Code model"},
        {"other work running", false, [&] { hub().tasks().claim("other"); },
         "Wait for the current operation before starting Claude Code"},
        {"resume without a transcript", true, [] {}, "Claude Code session cannot be resumed in this project"},
        {"resume of another folder's session", true,
         [&] {
             auto transcript = ClaudeCodeSessionTranscript(
                 Uuid::random(), hub().state().taskRun.id, otherProject, "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                 ClaudeCodePermissionMode::acceptEdits, ClaudeStatus::completed, {}, 1, std::nullopt, std::nullopt,
                 std::nullopt, hub().now(), hub().now(), hub().now(), std::nullopt);
             transcript.confirmedSessionID = transcript.sessionID;
             hub().set<WorkbenchField::claudeCodeTranscript>(transcript);
         },
         "Claude Code session cannot be resumed in this project"},
        {"resume of a session the program never opened", true,
         [&] {
             hub().set<WorkbenchField::claudeCodeTranscript>(ClaudeCodeSessionTranscript(
                 Uuid::random(), hub().state().taskRun.id, live.project, "not-a-uuid",
                 ClaudeCodePermissionMode::acceptEdits, ClaudeStatus::completed, {}, 1, std::nullopt, std::nullopt,
                 std::nullopt, hub().now(), hub().now(), hub().now(), std::nullopt));
         },
         "Claude Code session cannot be resumed in this project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        c.arrange();
        const auto before = hub().state();
        agents().runLiveClaudeCodeSession(c.resume);
        auto expected = before;
        expected.statusMessage = c.status;
        EXPECT_EQ(hub().state(), expected);
        EXPECT_FALSE(agents().claudeCodeSessionTask);
        hub().tasks().release("other");
    }
    EXPECT_TRUE(printCalls().empty()) << "no agent was started";
}

// The model-call gate asks for the manifest first: nothing moves, nothing is replaced or recorded.
TEST_F(LiveClaudeCodeTurnTests, WithoutAManifestTheGateRefusesAndNothingChanges) {
    hub().update<WorkbenchField::contextPack>([](ContextPack& pack) { pack.manifest.reset(); });
    auto expected = hub().state();
    agents().runLiveClaudeCodeSession(false);
    expected.statusMessage = "A fresh context manifest is required before model execution";
    EXPECT_EQ(hub().state(), expected);
    EXPECT_FALSE(agents().claudeCodeSessionTask);
    EXPECT_TRUE(printCalls().empty()) << "no agent was started";
}

TEST_F(LiveClaudeCodeTurnTests, ACompletedTurnIsRecordedAndItsSessionResumesInTheNextRun) {
    runTurn();
    const auto first = hub().state();
    EXPECT_EQ(first.statusMessage, "Claude Code turn completed; run local verification next");
    EXPECT_EQ(first.taskRun.state, TaskRunState::review);
    ASSERT_TRUE(first.claudeCodeTranscript);
    const auto& transcript = *first.claudeCodeTranscript;
    EXPECT_EQ(transcript.status, ClaudeStatus::completed);
    EXPECT_EQ(transcript.permissionMode, ClaudeCodePermissionMode::acceptEdits);
    ASSERT_TRUE(transcript.sessionID);
    EXPECT_EQ(*transcript.sessionID, lowercased(*transcript.sessionID));
    EXPECT_TRUE(transcript.canResume());
    EXPECT_TRUE(agents().canResumeClaudeCodeSession());

    EXPECT_EQ(live.eventNames(),
              (std::vector<std::string>{"context.manifest", "memory.references", "policy.resolved",
                                        "claude.sandbox-detail", "claude.turn", "claude.turn", "run.completed"}));
    const auto& sandbox = first.executionEvents[3];
    EXPECT_EQ(sandbox.phase, ExecutionEventPhase::unavailable);
    EXPECT_EQ(sandbox.attributes.at("sandbox.mode"), "unavailable");
    ASSERT_TRUE(first.executionRun);
    const auto& run = *first.executionRun;
    EXPECT_EQ(run.status, TraceStatus::succeeded);
    EXPECT_EQ(run.envelope.adapter, ExecutionAdapter::claudeCode);
    EXPECT_EQ(run.envelope.protocolVersion, "claude-stream-json-v1");
    EXPECT_FALSE(run.envelope.parentRunID);
    // The cost is the result line's, in US dollars.
    EXPECT_EQ(run.cost.availability, MetricAvailability::providerReported);
    EXPECT_EQ(run.cost.currency, "USD");
    ASSERT_TRUE(run.cost.amount && transcript.totalCostUSD);
    EXPECT_EQ(*run.cost.amount, *Decimal::fromDouble(*transcript.totalCostUSD));
    EXPECT_EQ(run.tokenUsage.availability, MetricAvailability::providerReported);

    const auto store = live.store();
    EXPECT_EQ(store->fetchExecutionEvents(run.envelope.runID), first.executionEvents);
    const auto transcripts = store->fetchClaudeCodeSessionTranscripts();
    ASSERT_FALSE(transcripts.empty());
    EXPECT_EQ(json::dump(json::encode(transcripts[0])),
              json::dump(json::encode(transcript.structuralPersistenceCopy())));

    // The next turn resumes the session the program opened, as a run descending from the first.
    runTurn(true);
    const auto& second = hub().state();
    EXPECT_EQ(second.statusMessage, "Claude Code turn completed; run local verification next");
    EXPECT_EQ(second.claudeCodeTranscript->id, transcript.id);
    EXPECT_EQ(second.claudeCodeTranscript->runCount, 2);
    EXPECT_EQ(second.executionRun->envelope.parentRunID, run.envelope.runID);
    EXPECT_EQ(second.executionEvents.front().sequence, 1);
    const auto calls = printCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[1].find("--resume " + *transcript.sessionID), std::string::npos);
    EXPECT_NE(calls[1].find("--model opus"), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find("--permission-mode acceptEdits"), std::string::npos);
}

// The program refused a Bash command and went on without it; its result line says success. The turn is
// recorded as completed with refused tool requests: a system entry, a failed tool event per refusal, and
// status texts that say so.
TEST_F(LiveClaudeCodeTurnTests, ATurnWhoseToolRequestsWereRefusedSaysSo) {
    live.useClaude("tool-denied");
    runTurn();
    const auto& state = hub().state();
    EXPECT_EQ(state.statusMessage,
              "Claude Code turn completed with refused tool requests; review them before local verification");
    ASSERT_TRUE(state.claudeCodeTranscript);
    const auto& entries = state.claudeCodeTranscript->entries;
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const ClaudeCodeSessionTranscriptEntry& entry) {
        return entry.text == "Claude Code refused 1 tool request: Bash.";
    }));

    // The tool activity continues the "claude-tool-N" numbering from the five events of the start.
    EXPECT_EQ(live.eventNames(),
              (std::vector<std::string>{"context.manifest", "memory.references", "policy.resolved",
                                        "claude.sandbox-detail", "claude.turn", "claude.tool-detail-unavailable",
                                        "claude.tool-permission-denied", "claude.turn", "run.completed"}));
    const auto& activity = state.executionEvents[5];
    EXPECT_EQ(activity.adapterItemID, "claude-tool-6");
    EXPECT_EQ(activity.phase, ExecutionEventPhase::unavailable);
    const auto& refused = state.executionEvents[6];
    EXPECT_EQ(refused.category, ExecutionEventCategory::tool);
    EXPECT_EQ(refused.phase, ExecutionEventPhase::failed);
    EXPECT_EQ(refused.adapterItemID, "toolu_1_0");
    EXPECT_EQ(refused.fingerprint, PromptPrivacy::fingerprint("echo ran > ran.txt"));
    EXPECT_EQ(refused.attributes.at("failure.classification"), "permission-denied");
    EXPECT_EQ(refused.attributes.at("tool.kind"), "Bash");
    EXPECT_EQ(state.executionRun->status, TraceStatus::succeeded);
    EXPECT_EQ(state.executionRun->toolCount, 2);
    EXPECT_EQ(state.taskRun.state, TaskRunState::review);
}

TEST_F(LiveClaudeCodeTurnTests, ATurnWithoutAResultNeedsAttention) {
    live.useClaude("plain-text", "no-result");
    runTurn();
    const auto& state = hub().state();
    EXPECT_EQ(state.statusMessage, "Claude Code session needs attention");
    EXPECT_EQ(state.claudeCodeTranscript->status, ClaudeStatus::failed);
    EXPECT_TRUE(
        state.claudeCodeTranscript->errorMessage->starts_with("Claude Code exited without a terminal result event"));
    EXPECT_EQ(state.executionRun->status, TraceStatus::failed);
    EXPECT_EQ(live.eventNames().back(), "run.failed");
    EXPECT_EQ(state.taskRun.state, TaskRunState::execution);
}

TEST_F(LiveClaudeCodeTurnTests, ACancelEndsTheAgentAndItsDetachedToolAndTheRunStaysCancelled) {
    const auto pids = live.world.directory.path() / "claude-pids";
    // The program ignores SIGTERM (only the kill after the grace ends it) and runs a tool in a session of
    // its own, as the real one runs Bash.
    live.useClaude("plain-text", "ignore-sigterm detached-tool", {{"FAKE_CLAUDE_PIDS", pids.string()}});
    agents().runLiveClaudeCodeSession(false);
    const auto started = test::readPids(pids, 2);
    ASSERT_EQ(started.size(), 2u);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return hub().state().claudeCodeTranscript->status == ClaudeStatus::running; }));
    agents().cancelClaudeCodeSession();
    EXPECT_EQ(hub().state().statusMessage, "Cancelling Claude Code session...");
    ASSERT_TRUE(live.awaitTurnEnd());

    const auto& state = hub().state();
    EXPECT_EQ(state.statusMessage, "Claude Code session cancelled");
    EXPECT_EQ(state.claudeCodeTranscript->status, ClaudeStatus::cancelled);
    EXPECT_EQ(state.taskRun.state, TaskRunState::execution);
    EXPECT_EQ(state.executionRun->status, TraceStatus::cancelled);
    EXPECT_TRUE(test::waitUntilNoneRuns(started)) << "the agent and its tool are gone";

    const auto runID = state.executionRun->envelope.runID;
    live.start();
    ASSERT_TRUE(hub().state().executionRun);
    EXPECT_EQ(hub().state().executionRun->envelope.runID, runID);
    EXPECT_EQ(hub().state().executionRun->status, TraceStatus::cancelled);
    EXPECT_EQ(hub().state().claudeCodeTranscript->status, ClaudeStatus::cancelled);
}

}  // namespace
}  // namespace tolvarine
