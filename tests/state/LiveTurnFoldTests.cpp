// The folding of live turns on a real hub and store: the rules by which each event reaches the transcript,
// the run and the execution log (applied one by one, as the plain fold does), the batched fold of whole
// streams against the plain fold of the same streams (the same records and stored rows, with far fewer
// saves), the size of the batches handed to the GUI thread, and what a project switch does to a turn still
// running for the old project.
#include "LiveAgentTurn.hpp"
#include "LiveTurnWorld.hpp"

#include "context/PromptPrivacy.hpp"
#include "state/WorkbenchServices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

using test::codexDelta;
using test::codexItem;
using test::codexTurn;
using test::codexUsage;
using test::FoldRecords;
using test::LiveTurnWorld;
using CodexKind = CodexAppServerEventKind;
using ClaudeKind = ClaudeCodeSessionEventKind;

/// Counts the store calls of the hub by their name, from any thread.
class StoreCalls {
public:
    /// Counts, and throws for the operations named in `failing`.
    std::function<void(std::string_view)> check(std::set<std::string> failing = {}) {
        return [this, failing = std::move(failing)](std::string_view operation) {
            {
                const std::lock_guard lock(m_mutex);
                ++m_counts[std::string(operation)];
            }
            if (failing.contains(std::string(operation))) throw std::runtime_error("database is locked");
        };
    }
    int count(const std::string& operation) const {
        const std::lock_guard lock(m_mutex);
        const auto found = m_counts.find(operation);
        return found == m_counts.end() ? 0 : found->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
};

// ---- the rules of one event --------------------------------------------------------------------------

class LiveTurnFoldRules : public ::testing::Test {
protected:
    void SetUp() override {
        live.start();
        live.readyForTurn();
    }

    WorkbenchViewModel& hub() { return *live.hub; }

    /// A running run of the current task with a fresh transcript of the runtime, as a start leaves them.
    void startRun(bool claude) {
        const auto& task = hub().state().taskRun;
        const auto envelope =
            ExecutionEnvelope::make(Uuid::random(), Uuid::random(), std::nullopt, task.id, task.taskType,
                                    AgentRole::implementer, ExecutionAdapter::codexAppServer, "codex-app-server-v2",
                                    "assembled prompt", "policy", *hub().state().contextPack.manifest, 0, hub().now());
        hub().set<WorkbenchField::executionRun>(ExecutionRun::make(envelope, TraceStatus::running, 0, 0, 0,
                                                                   TokenUsage::unavailable(),
                                                                   CostObservation::unavailable(), hub().now()));
        hub().set<WorkbenchField::executionEvents>({});
        if (claude) {
            hub().set<WorkbenchField::claudeCodeTranscript>(ClaudeCodeSessionTranscript(
                Uuid::random(), task.id, live.project, std::nullopt, ClaudeCodePermissionMode::acceptEdits,
                ClaudeCodeSessionStatus::idle, {}, 0, std::nullopt, std::nullopt, std::nullopt, hub().now(),
                hub().now(), std::nullopt, std::nullopt));
        } else {
            hub().set<WorkbenchField::appServerTranscript>(CodexAppServerTranscript::newSession(task.id, hub().now()));
        }
    }

    CodexAppServerEvent codex(CodexKind kind, std::string text = {}, std::optional<std::string> identifier = {}) {
        CodexAppServerEvent event;
        event.kind = kind;
        event.text = std::move(text);
        event.identifier = std::move(identifier);
        event.createdAt = hub().now();
        return event;
    }

    static ToolCallRecord toolCall(std::string item, ToolLifecycleState state, std::optional<std::string> result) {
        return ToolCallRecord::make(Uuid::random(), std::move(item), "codex.commandExecution", std::string(64, 'a'),
                                    std::move(result), state, 7, 3, 11, std::nullopt, Date{}, std::nullopt);
    }

    ClaudeCodeSessionEvent claude(ClaudeKind kind, std::string text = {}) {
        ClaudeCodeSessionEvent event;
        event.kind = kind;
        event.text = std::move(text);
        event.createdAt = hub().now();
        return event;
    }

    const ExecutionEvent& last(std::size_t fromEnd = 0) {
        const auto& events = hub().state().executionEvents;
        return events[events.size() - 1 - fromEnd];
    }

    LiveTurnWorld live;
};

TEST_F(LiveTurnFoldRules, AnEventWithoutATranscriptChangesNothing) {
    startRun(false);
    hub().set<WorkbenchField::appServerTranscript>(std::nullopt);
    hub().set<WorkbenchField::claudeCodeTranscript>(std::nullopt);
    test::processPendingEvents();
    const auto before = hub().state();
    auto completed = codex(CodexKind::completed);
    completed.tokenUsage = TokenUsage::make(MetricAvailability::providerReported, 1, 2, 3, 4);
    hub().agents().applyAppServerEvent(completed);
    auto result = claude(ClaudeKind::completed);
    result.totalCostUSD = 0.25;
    hub().agents().applyClaudeCodeEvent(result);
    EXPECT_EQ(hub().state(), before);
}

TEST_F(LiveTurnFoldRules, CodexToolCallsRequestsAndCompactionReachTheLogAsTheirRulesSay) {
    startRun(false);
    auto& agents = hub().agents();
    // A completed tool call is logged with its result's fingerprint, one without a result with its
    // arguments'; without an item type its kind is "unknown".
    auto done = codex(CodexKind::toolCompleted, {}, "item-1");
    done.toolCall = toolCall("item-1", ToolLifecycleState::completed, std::string(64, 'r'));
    done.itemType = "commandExecution";
    agents.applyAppServerEvent(done);
    EXPECT_EQ(last().fingerprint, std::string(64, 'r'));
    EXPECT_EQ(last().phase, ExecutionEventPhase::completed);
    EXPECT_EQ(last().byteCount, 11);
    EXPECT_EQ(last().durationMilliseconds, 7);
    EXPECT_EQ(last().attributes.at("tool.kind"), "commandExecution");
    EXPECT_EQ(hub().state().statusMessage, "Live Codex authoritative tool completion received");

    auto started = codex(CodexKind::toolStarted, {}, "item-2");
    started.toolCall = toolCall("item-2", ToolLifecycleState::started, std::nullopt);
    agents.applyAppServerEvent(started);
    EXPECT_EQ(last().fingerprint, std::string(64, 'a'));
    EXPECT_EQ(last().attributes.at("tool.kind"), "unknown");

    // A declined call waits for the user: the run needs attention.
    auto declined = codex(CodexKind::toolCompleted, {}, "item-2");
    declined.toolCall = toolCall("item-2", ToolLifecycleState::declined, std::nullopt);
    agents.applyAppServerEvent(declined);
    EXPECT_EQ(last().phase, ExecutionEventPhase::needsInput);
    EXPECT_EQ(hub().state().executionRun->status, TraceStatus::needsAttention);

    // A request without an identifier: no item, the fingerprint of "unknown".
    agents.applyAppServerEvent(codex(CodexKind::needsInput, "asked"));
    EXPECT_EQ(last().name, "approval.requested");
    EXPECT_EQ(last().adapterItemID, std::nullopt);
    EXPECT_EQ(last().fingerprint, PromptPrivacy::fingerprint("unknown"));
    EXPECT_EQ(last().attributes.at("approval.mode"), "manual");
    EXPECT_EQ(hub().state().statusMessage, "Live Codex requires interactive handling");

    // A compaction makes the manifest unusable for the next call and revokes the degraded approval.
    hub().degradedContextApproval() = DegradedContextApproval{};
    agents.applyAppServerEvent(codex(CodexKind::contextCompacted));
    EXPECT_EQ(last().name, "context.compacted");
    EXPECT_EQ(last().fingerprint, "unavailable");
    EXPECT_EQ(hub().state().contextPack.manifest->state, ContextManifestState::compacted);
    EXPECT_FALSE(hub().degradedContextApproval());
    EXPECT_EQ(hub().state().statusMessage, "Codex compacted context; recollect before the next turn");

    // A failure logs the turn and the run with the fingerprint of its text.
    agents.applyAppServerEvent(codex(CodexKind::failed, "turn failed"));
    EXPECT_EQ(last(1).name, "codex.turn");
    EXPECT_EQ(last().name, "run.failed");
    EXPECT_EQ(last(1).fingerprint, PromptPrivacy::fingerprint("turn failed"));
    EXPECT_EQ(last().fingerprint, last(1).fingerprint);
    EXPECT_EQ(last().sequence, last(1).sequence + 1);
}

TEST_F(LiveTurnFoldRules, ClaudeCodeToolsAreNumberedAndTheResultsCostIsInDollars) {
    startRun(true);
    auto& agents = hub().agents();
    agents.applyClaudeCodeEvent(claude(ClaudeKind::toolActivity, "Claude Code invoked Read"));
    agents.applyClaudeCodeEvent(claude(ClaudeKind::toolActivity, "Claude Code invoked Bash"));
    ASSERT_EQ(hub().state().executionEvents.size(), 2u);
    EXPECT_EQ(last(1).adapterItemID, "claude-tool-1");
    EXPECT_EQ(last().adapterItemID, "claude-tool-2");
    EXPECT_EQ(last().fingerprint, PromptPrivacy::fingerprint("Claude Code invoked Bash"));
    EXPECT_EQ(last().attributes.at("tool.protocol"), "claudeCode");

    // A result without usage leaves the figures alone; one with a cost sets it in US dollars.
    const auto usage = hub().state().executionRun->tokenUsage;
    auto completed = claude(ClaudeKind::completed, "Claude Code turn completed.");
    completed.totalCostUSD = 0.25;
    completed.durationMilliseconds = 1500;
    agents.applyClaudeCodeEvent(completed);
    const auto& run = *hub().state().executionRun;
    EXPECT_EQ(run.tokenUsage, usage);
    EXPECT_EQ(run.cost, CostObservation::make(MetricAvailability::providerReported, Decimal::parse("0.25"), "USD"));
    EXPECT_EQ(last(1).name, "claude.turn");
    EXPECT_EQ(last(1).durationMilliseconds, 1500);
    EXPECT_EQ(last().name, "run.completed");
    EXPECT_EQ(last().sequence, last(1).sequence + 1);
    EXPECT_EQ(run.status, TraceStatus::succeeded);
    EXPECT_EQ(hub().state().statusMessage, "Claude Code turn completed");

    agents.applyClaudeCodeEvent(claude(ClaudeKind::failed, "boom"));
    EXPECT_EQ(last(1).fingerprint, PromptPrivacy::fingerprint("boom"));
    EXPECT_EQ(last().fingerprint, last(1).fingerprint);

    // The plain fold saves the transcript with every event.
    live.drain();
    const auto stored = live.store()->fetchClaudeCodeSessionTranscripts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, ClaudeCodeSessionStatus::failed);
}

// ---- the batched fold against the plain fold ---------------------------------------------------------

/// One turn of a fake agent on a hub of its own, folded one way; what it recorded, and its store's calls.
struct FoldRun {
    FoldRecords records;
    StoreCalls calls;
    std::chrono::milliseconds elapsed{};
};

void foldTurn(FoldRun& result, AgentSessionController::LiveFold fold, bool claude,
              const std::function<void(LiveTurnWorld&)>& useAgent, std::set<std::string> failing = {}) {
    LiveTurnWorld live;
    useAgent(live);
    live.start([&](WorkbenchPlatform& platform) { platform.storeCallCheck = result.calls.check(failing); });
    live.readyForTurn();
    if (claude) live.bindImplementerToClaudeCode();
    live.hub->agents().setLiveFold(fold);
    const auto begin = std::chrono::steady_clock::now();
    if (claude) {
        live.hub->agents().runLiveClaudeCodeSession(false);
    } else {
        live.hub->agents().runLiveCodexSession();
    }
    ASSERT_TRUE(live.awaitTurnEnd());
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    result.records = live.records(claude);

    // Either way, the store holds what the hub holds.
    const auto& state = live.hub->state();
    const auto store = live.store();
    const auto& run = *state.executionRun;
    if (failing.empty()) {
        EXPECT_EQ(store->fetchExecutionEvents(run.envelope.runID), state.executionEvents);
    } else {
        EXPECT_TRUE(store->fetchExecutionEvents(run.envelope.runID).empty());
    }
    const auto runs = store->fetchExecutionRuns();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0], run);
    const auto evaluations = store->fetchRunEvaluations();
    ASSERT_FALSE(evaluations.empty());
    EXPECT_EQ(evaluations[0], *state.runEvaluation);
    const auto storedTranscript = claude ? json::encode(store->fetchClaudeCodeSessionTranscripts().at(0))
                                         : json::encode(store->fetchCodexAppServerTranscripts().at(0));
    const auto heldTranscript = claude ? json::encode(state.claudeCodeTranscript->structuralPersistenceCopy())
                                       : json::encode(state.appServerTranscript->structuralPersistenceCopy());
    EXPECT_EQ(json::dump(storedTranscript), json::dump(heldTranscript));
}

/// A stream of many small events: tool pairs (one declined) with deltas between, usage, a compaction. (The
/// plain fold saves the run with each event, which makes it slow with sanitizers: the benchmark runs the
/// long streams.)
Json manyEvents(int pairs, int deltas) {
    std::vector<Json> body;
    for (int pair = 0; pair < pairs; ++pair) {
        const auto id = "item-" + std::to_string(pair);
        body.push_back(codexItem(id, "commandExecution"));
        for (int delta = 0; delta < deltas; ++delta) body.push_back(codexDelta(id + " " + std::to_string(delta)));
        body.push_back(codexItem(id, "commandExecution", pair == 1 ? "declined" : "completed", {{"durationMs", pair}}));
    }
    body.push_back(codexItem("compact-1", "contextCompaction", "completed"));
    body.push_back(codexUsage(500, 100, 40));
    return codexTurn(body);
}

struct FoldCase {
    std::string name{};
    bool claude = false;
    std::function<void(LiveTurnWorld&)> useAgent{};
    std::set<std::string> failing{};
};

void PrintTo(const FoldCase& foldCase, std::ostream* out) {
    *out << foldCase.name;
}

class LiveTurnFoldComparison : public ::testing::TestWithParam<FoldCase> {};

TEST_P(LiveTurnFoldComparison, TheBatchedFoldOfAStreamEndsAsThePlainFoldDoes) {
    const auto& c = GetParam();
    FoldRun plain;
    FoldRun batched;
    foldTurn(plain, AgentSessionController::LiveFold::eachEvent, c.claude, c.useAgent, c.failing);
    foldTurn(batched, AgentSessionController::LiveFold::batched, c.claude, c.useAgent, c.failing);
    EXPECT_EQ(batched.records.events, plain.records.events);
    EXPECT_EQ(batched.records.run, plain.records.run);
    EXPECT_EQ(batched.records.evaluation, plain.records.evaluation);
    EXPECT_EQ(batched.records.transcript, plain.records.transcript);
    if (!c.failing.empty()) {
        EXPECT_NE(batched.records.events.back().find("sqlite-append-failed"), std::string::npos);
        EXPECT_NE(batched.records.run.find("needsAttention"), std::string::npos);
    }

    // The plain fold saves the run with every event it logs; the batched one at most every 250 ms, at the
    // start and at the end (the answers to failed appends, which may come after the end, save it again).
    if (c.failing.empty()) {
        EXPECT_LE(batched.calls.count("saveExecutionRun"), batched.elapsed.count() / 250 + 4)
            << "plain: " << plain.calls.count("saveExecutionRun");
    }
    if (c.claude) {
        EXPECT_LE(batched.calls.count("saveClaudeCodeSessionTranscript"), batched.elapsed.count() / 250 + 3);
        EXPECT_GT(plain.calls.count("saveClaudeCodeSessionTranscript"), 5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LiveTurnFoldComparison,
    ::testing::Values(
        FoldCase{"RecordedCodexTurn", false,
                 [](LiveTurnWorld& live) {
                     live.useCodexScript(Json::array(
                         {{{"await", "initialize"}},
                          {{"replay", test::fixturesDirectory() + "/codex-app-server/usage-reported.jsonl"}}}));
                 }},
        FoldCase{"ManyCodexEvents", false, [](LiveTurnWorld& live) { live.useCodexScript(manyEvents(12, 12)); }},
        FoldCase{"CodexAppendsThatAllFail",
                 false,
                 [](LiveTurnWorld& live) { live.useCodexScript(manyEvents(3, 2)); },
                 {"appendExecutionEvent"}},
        FoldCase{"RecordedClaudeCodeTurnWithARefusedTool", true,
                 [](LiveTurnWorld& live) { live.useClaude("tool-denied"); }},
        FoldCase{"RecordedClaudeCodeTurnThatRetried", true,
                 [](LiveTurnWorld& live) { live.useClaude("retry-then-complete", "split"); }}),
    [](const ::testing::TestParamInfo<FoldCase>& streamCase) { return streamCase.param.name; });

// ---- batches ---------------------------------------------------------------------------------------------

// However many events a stream has at hand, the GUI thread is handed at most one step's worth at a time, all
// of them, in order.
TEST(LiveTurnBatches, NoBatchHoldsMoreEventsThanOneGuiStepMayFold) {
    LiveTurnWorld live;
    live.start();
    constexpr auto limit = LiveAgentTurn::maximumBatchEvents;
    std::vector<int> events(2 * limit + 100);
    std::iota(events.begin(), events.end(), 0);
    std::vector<std::size_t> sizes;
    std::vector<int> folded;
    bool ended = false;
    const auto turn = LiveAgentTurn::start<int>(*live.hub, EventStream<int>::finished(events),
                                                {.fold =
                                                     [&](std::vector<int>& batch) {
                                                         sizes.push_back(batch.size());
                                                         folded.insert(folded.end(), batch.begin(), batch.end());
                                                     },
                                                 .finish =
                                                     [&](const LiveAgentTurn::End& end) {
                                                         EXPECT_FALSE(end.error);
                                                         ended = true;
                                                     },
                                                 .flush = [] {}});
    ASSERT_TRUE(test::processEventsUntil([&] { return ended; }));
    EXPECT_EQ(folded, events);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), limit) << "the first batches are full ones";
}

// ---- a project switch ------------------------------------------------------------------------------------

TEST(LiveTurnProjectSwitch, WhatTheOldProjectsTurnStillReportsIsDroppedAfterASwitch) {
    struct Case {
        std::string name;
        bool claude;
    };
    for (const auto& c : std::vector<Case>{{"Codex", false}, {"Claude Code", true}}) {
        SCOPED_TRACE(c.name);
        LiveTurnWorld live;
        const auto other = live.world.makeRepository("other");
        // Agents that go on streaming and end only when stopped.
        live.useCodexScript(codexTurn({codexDelta("working"), {{"ignoreSigterm", true}}, {{"sleep", 600}}}, nullptr));
        live.useClaude("plain-text", "hang");
        live.start();
        live.readyForTurn();
        auto& hub = *live.hub;
        if (c.claude) {
            live.bindImplementerToClaudeCode();
            hub.agents().runLiveClaudeCodeSession(false);
        } else {
            hub.agents().runLiveCodexSession();
        }
        ASSERT_TRUE(test::processEventsUntil([&] {
            const auto& state = hub.state();
            return c.claude ? state.claudeCodeTranscript &&
                                  state.claudeCodeTranscript->status == ClaudeCodeSessionStatus::running
                            : state.statusMessage == "Streaming live Codex output...";
        }));
        const auto oldRun = hub.state().executionRun->envelope.runID;

        // The switch stops the old project's agents without waiting; nothing of the turn stays busy.
        hub.agents().stopAllSessions();
        ASSERT_TRUE(test::HubWorld::switchProject(hub, other));
        EXPECT_EQ(hub.state().statusMessage, "Project selected: other");
        EXPECT_FALSE(hub.state().isBusy);
        EXPECT_FALSE(hub.state().isAppServerRunning);
        EXPECT_FALSE(hub.state().isClaudeCodeRunning);

        // The turn's end (its agent is stopped by now) and every late answer are dropped.
        ASSERT_TRUE(test::HubWorld::settle(hub));
        live.drain();
        const auto& state = hub.state();
        EXPECT_EQ(state.statusMessage.find("Codex"), std::string::npos) << state.statusMessage;
        EXPECT_EQ(state.statusMessage.find("Claude Code"), std::string::npos) << state.statusMessage;
        EXPECT_EQ(state.selectedProjectPath, other);
        EXPECT_FALSE(state.appServerTranscript);
        EXPECT_FALSE(state.claudeCodeTranscript);
        EXPECT_FALSE(state.executionRun && state.executionRun->envelope.runID == oldRun);
        const auto store = live.store();
        EXPECT_TRUE(store->fetchExecutionEvents(oldRun).empty());
        EXPECT_TRUE(store->fetchExecutionRuns().empty());
    }
}

}  // namespace
}  // namespace tolvarine
