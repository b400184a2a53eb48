/*
 * Checks the capability board, a list of named rows that each carry a status and a detail text. A
 * test fills an Inputs value with records, plans or counts, passes it to
 * AdvancedCapabilityMatrix::statuses and looks rows up by name to compare their wording. Plans and
 * briefs reach Inputs as small summaries, which the earlier tests write by hand and the last one
 * derives through the summaries' own of functions. Rows are computed from the inputs at the time
 * of the call, so a test that changes its inputs must ask for them again.
 */
#include "traces/AdvancedCapabilityMatrix.hpp"

#include "TraceFixtures.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using Inputs = AdvancedCapabilityMatrix::Inputs;

// The order matters: the first test compares names by position and marks the baseline rows by
// index. A row added in the middle shifts the indexes after it.
const std::vector<std::string> boardRowNames = {
    "Chief Agent",
    "Decision Ledger",
    "Run Control",
    "Provider Invocation",
    "Keychain Secrets",
    "Governed Cloud Sync",
    "Codex App Server",
    "Session History Search",
    "Queued Follow-ups",
    "Cross-Project Dependencies",
    "Cross-Project Completion Gates",
    "Cross-Project Recovery",
    "Multi-Agent Coding",
    "Slice Execution",
    "Parallel Agents",
    "Worktrees",
    "Hooks And Policy",
    "Diff Review",
    "Eval Replay",
    "RAG Collection",
    "Long-Term Context",
    "Prompt Assembly",
    "Rovero Coordination",
    "Harness Runner",
};

/// The row of that name.
AdvancedCapabilityStatus boardRow(const std::vector<AdvancedCapabilityStatus>& rows, const std::string& name) {
    for (const auto& row : rows) {
        if (row.name == name) return row;
    }
    // A non-fatal failure, because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    ADD_FAILURE() << "no row " << name;
    // An empty row lets the caller's comparisons go on, and fail, without a crash.
    return {};
}

TEST(AdvancedCapabilityMatrix, WithNothingRecordedNineRowsAreBaselineAndTheRestReady) {
    const auto rows = AdvancedCapabilityMatrix().statuses(Inputs{});
    // Fatal on a mismatch, since the loop indexes the name list by row position and the checks
    // after it use fixed indexes.
    ASSERT_EQ(rows.size(), 24U);
    // Collects the names to prove them distinct, which lookup by name in boardRow depends on.
    std::set<std::string> names;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index].name, boardRowNames[index]);
        names.insert(rows[index].name);
        // Positions in boardRowNames: 3 and 4 are Provider Invocation and Keychain Secrets, 14 to
        // 16 Parallel Agents, Worktrees and Hooks And Policy, 19 to 21 RAG Collection, Long-Term
        // Context and Prompt Assembly, and 23 Harness Runner.
        const bool baseline = std::set<std::size_t>{3, 4, 14, 15, 16, 19, 20, 21, 23}.contains(index);
        EXPECT_EQ(rows[index].status, baseline ? "baseline" : "ready") << rows[index].name;
    }
    EXPECT_EQ(names.size(), 24U);
    EXPECT_EQ(rows[7].detail,
              "0 project-local persisted session(s) available to bounded read-only search; raw prompts, command "
              "output, and secondary index persistence are excluded.");
    // The trailing space makes this a check for the count zero alone, leaving the rest of the
    // wording open.
    EXPECT_EQ(rows[8].detail.substr(0, 2), "0 ");
    EXPECT_EQ(rows[14].detail, "0 role routes can be planned as parallel work items.");
    EXPECT_EQ(rows[0].detail,
              "Top-level project controller can generate scope, MVP, roadmap, architecture, PDCA, STAR, and route "
              "policy.");
    EXPECT_EQ(rows[5].detail,
              "Explicit task snapshots use HMAC authentication, path hashing, minimal payloads, and a remote-newer "
              "conflict guard.");
}

TEST(AdvancedCapabilityMatrix, RecordsFillTheirRows) {
    Inputs inputs;
    // Many lists here are only resized, because the rows report how many entries there are and not
    // what they hold.
    inputs.customModels.resize(2);
    inputs.routes.resize(7);
    // The 4 is the evidence count in the Chief Agent row and the 3 the capability count in the
    // Rovero Coordination row. The 2 custom models in the former come from customModels instead.
    inputs.chiefBrief = AdvancedCapabilityMatrix::ChiefBriefSummary{4, "", 3};
    ChiefDecisionLedger ledger;
    ledger.decisions.resize(3);
    ledger.decisions[1].state = ChiefDecisionState::needsAttention;
    // One gate pending and one blocked: the ledger row must report 1 pending gate, not 2.
    ledger.approvalGates.resize(2);
    ledger.approvalGates[0].state = ChiefApprovalGateState::pending;
    ledger.approvalGates[1].state = ChiefApprovalGateState::blocked;
    inputs.decisionLedger = ledger;
    inputs.cloudSyncRecord =
        SyncRecord{Uuid::random(), "task snapshot", Uuid::random(), SyncStatus::blocked, "", {}, ""};
    // The thread id is left unset, so the row says the thread is pending while its status follows
    // the transcript's.
    CodexAppServerTranscript transcript;
    transcript.status = CodexAppServerTranscriptStatus::needsInput;
    inputs.appServerTranscript = transcript;
    inputs.externalSessionCount = 2;
    inputs.queuedFollowUpCount = 5;
    // The first value becomes the status of all three cross-project rows, and the 3 is the maximum
    // parallelism. The remaining counts are zero.
    inputs.crossProjectPlan = AdvancedCapabilityMatrix::CrossProjectPlanSummary{"planned", 0, 0, 3, 0, 0, 0, 0};
    // Four slices, two at a time, isolation not required, which the row words as "optional".
    inputs.codingPlan = AdvancedCapabilityMatrix::CodingPlanSummary{4, 2, false};
    // The optional must hold a report before its changedFiles can be assigned on the next line.
    inputs.lastReview = DiffReviewReport{};
    inputs.lastReview->changedFiles = {"a", "b"};

    auto rows = AdvancedCapabilityMatrix().statuses(inputs);
    // The parentheses around the braced row keep its commas from being read as separators between
    // macro arguments.
    EXPECT_EQ(boardRow(rows, "Chief Agent"),
              (AdvancedCapabilityStatus{"Chief Agent", "briefed",
                                        "4 evidence item(s), route , 2 custom model(s) available."}));
    EXPECT_EQ(boardRow(rows, "Rovero Coordination").status, "mapped");
    EXPECT_EQ(boardRow(rows, "Rovero Coordination").detail, "3 coordination capability item(s) in the Chief brief.");
    EXPECT_EQ(boardRow(rows, "Decision Ledger").detail,
              "3 decision(s), 1 pending approval gate(s), 1 item(s) need attention.");
    EXPECT_EQ(boardRow(rows, "Governed Cloud Sync"), (AdvancedCapabilityStatus{"Governed Cloud Sync", "blocked", ""}));
    EXPECT_EQ(boardRow(rows, "Codex App Server").status, "needsInput");
    EXPECT_EQ(boardRow(rows, "Codex App Server").detail,
              "0 bounded transcript entry or entries, ephemeral thread pending, raw protocol and command output not "
              "persisted.");
    EXPECT_EQ(boardRow(rows, "Session History Search").status, "indexed-in-memory");
    EXPECT_EQ(boardRow(rows, "Queued Follow-ups").status, "queued");
    for (const auto* name :
         {"Cross-Project Dependencies", "Cross-Project Completion Gates", "Cross-Project Recovery"}) {
        EXPECT_EQ(boardRow(rows, name).status, "planned");
    }
    EXPECT_EQ(boardRow(rows, "Cross-Project Dependencies").detail,
              "0 dependency wave(s), 0 blocked project(s), maximum parallelism 3.");
    EXPECT_EQ(boardRow(rows, "Cross-Project Completion Gates").detail, "0 snapshotted gate(s), 0 failed gate(s).");
    EXPECT_EQ(boardRow(rows, "Cross-Project Recovery").detail,
              "0 gate attempt(s), 0 ready blocked project(s) can continue without rerunning completed work.");
    EXPECT_EQ(boardRow(rows, "Multi-Agent Coding").detail,
              "4 slice(s), max parallelism 2, worktree isolation optional, slice handoff available.");
    EXPECT_EQ(boardRow(rows, "Diff Review").detail, "2 changed file(s), 0 finding(s).");
    EXPECT_EQ(boardRow(rows, "Parallel Agents").detail, "7 role routes can be planned as parallel work items.");

    // Giving the transcript a thread id turns "pending" into "captured". The rows have to be
    // computed again to show it.
    inputs.appServerTranscript->threadID = "";
    rows = AdvancedCapabilityMatrix().statuses(inputs);
    EXPECT_NE(boardRow(rows, "Codex App Server").detail.find("ephemeral thread captured"), std::string::npos);
}

TEST(AdvancedCapabilityMatrix, ATraceWithoutReportsCapturesOnlyTheReplayRow) {
    Inputs inputs;
    // The trace comes with neither agent results nor a run control snapshot. Its routes are set to
    // three so that the replay row has a count of its own.
    inputs.lastEval = fixedFailedTrace();
    inputs.lastEval->modelRoutes.resize(3);
    // Shared by the trace as built and the one read back from JSON, which must give the same three
    // rows. Run Control and Slice Execution stay ready even though a trace is present; only Eval
    // Replay turns captured.
    const auto check = [](const std::vector<AdvancedCapabilityStatus>& rows) {
        EXPECT_EQ(boardRow(rows, "Run Control").status, "ready");
        EXPECT_EQ(
            boardRow(rows, "Run Control").detail,
            "Task evidence can be reconciled into milestone progress, an attention queue, and a next-best action.");
        EXPECT_EQ(
            boardRow(rows, "Slice Execution"),
            (AdvancedCapabilityStatus{"Slice Execution", "ready", "0 slice or agent result(s) preserved for replay."}));
        EXPECT_EQ(boardRow(rows, "Eval Replay"),
                  (AdvancedCapabilityStatus{"Eval Replay", "captured", "3 routes and 0 agent result(s)."}));
    };
    check(AdvancedCapabilityMatrix().statuses(inputs));
    // A trace read back from its stored form has lost its reports.
    auto withReports = *inputs.lastEval;
    // Added to a copy, so the same trace can be tried once after a round trip and once directly.
    withReports.agentResults.resize(2);
    withReports.runControlSnapshot = RunControlSnapshot{};
    // Encoding drops the two agent results and the snapshot but keeps the three routes, so the
    // check still expects "3 routes and 0 agent result(s)".
    inputs.lastEval = json::decode<StructuredTrace>(json::encode(withReports));
    check(AdvancedCapabilityMatrix().statuses(inputs));

    // The same trace without the round trip keeps its reports, and now all three rows are
    // captured. The default snapshot reads as planning, with no attention items and monitor as the
    // next action.
    inputs.lastEval = withReports;
    const auto rows = AdvancedCapabilityMatrix().statuses(inputs);
    EXPECT_EQ(
        boardRow(rows, "Run Control"),
        (AdvancedCapabilityStatus{"Run Control", "captured", "planning, 0 attention item(s), next action monitor."}));
    EXPECT_EQ(boardRow(rows, "Slice Execution").status, "captured");
    EXPECT_EQ(boardRow(rows, "Eval Replay").detail, "3 routes and 2 agent result(s).");
}

TEST(AdvancedCapabilityStatus, DecodesOnlyWithAllThreeTexts) {
    const AdvancedCapabilityStatus status{"Worktrees", "baseline", "x"};
    EXPECT_EQ(json::decode<AdvancedCapabilityStatus>(json::encode(status)), status);
    auto numeric = json::encode(status);
    // A number in a text field must throw, not be converted to "3".
    numeric["detail"] = 3;
    EXPECT_THROW(json::decode<AdvancedCapabilityStatus>(numeric), JsonDecodeError);
}

}  // namespace

namespace {

// Builds a project run with only the fields the plan summary tests need. Without a dependency list
// the run has no prerequisites.
CrossProjectProjectRun boardRun(const Uuid& id, CrossProjectProjectRunStatus status, std::optional<std::int64_t> wave,
                                std::vector<Uuid> dependencies = {}) {
    CrossProjectProjectRun run;
    run.projectID = id;
    run.status = status;
    run.wave = wave;
    run.dependencyProjectIDs = std::move(dependencies);
    return run;
}

// Goes from full plans through the of functions to the board's wording, so a miscount in a summary
// shows up in the text.
TEST(AdvancedCapabilityMatrix, TheSummariesCountTheirPlansAsTheBoardShowsThem) {
    MultiAgentCodingPlan coding;
    coding.slices.resize(3);
    coding.maxParallelism = 2;
    // The counterpart of the hand-written summary above: true is worded "recommended", false
    // "optional".
    coding.requiresWorktreeIsolation = true;
    Inputs codingInputs;
    codingInputs.codingPlan = AdvancedCapabilityMatrix::CodingPlanSummary::of(coding);
    EXPECT_EQ(boardRow(AdvancedCapabilityMatrix().statuses(codingInputs), "Multi-Agent Coding").detail,
              "3 slice(s), max parallelism 2, worktree isolation recommended, slice handoff available.");

    ProjectChiefBrief brief;
    // Two titles and four capabilities give the counts 2 and 4 in two different rows. No custom
    // models are set, so that count is 0.
    brief.evidenceTitles = {"README.md", "AGENTS.md"};
    brief.route.displayName = "Chief";
    brief.roveroCapabilities = {"dispatch", "handoff", "status", "escalation"};
    Inputs briefInputs;
    briefInputs.chiefBrief = AdvancedCapabilityMatrix::ChiefBriefSummary::of(brief);
    const auto briefRows = AdvancedCapabilityMatrix().statuses(briefInputs);
    EXPECT_EQ(boardRow(briefRows, "Chief Agent").detail,
              "2 evidence item(s), route Chief, 0 custom model(s) available.");
    EXPECT_EQ(boardRow(briefRows, "Rovero Coordination").detail,
              "4 coordination capability item(s) in the Chief brief.");

    // A finished prerequisite with two gates, one failing, evaluated twice; a blocked dependant that can
    // continue; a blocked project whose prerequisite never finished.
    const CrossProjectCompletionGate build{Uuid::random(), CrossProjectCompletionGateKind::npmTest, std::nullopt};
    // Both gates have the same kind, so only the id tells which one a result belongs to.
    const CrossProjectCompletionGate artifact{Uuid::random(), CrossProjectCompletionGateKind::npmTest, std::nullopt};
    auto done = boardRun(Uuid::random(), CrossProjectProjectRunStatus::completed, 1);
    done.completionGates = std::vector{build, artifact};
    const auto failed = CrossProjectGateResult::make(artifact.id, artifact.kind, CrossProjectGateResultStatus::failed,
                                                     std::nullopt, std::nullopt, "Failed.", Date{});
    const auto passed = CrossProjectGateResult::make(build.id, build.kind, CrossProjectGateResultStatus::passed,
                                                     std::nullopt, std::nullopt, "Passed.", Date{});
    // The failed count comes from these current results. Each of the two attempts below repeats
    // the failure, so counting it there would give 2 instead of the expected 1.
    done.gateResults = std::vector{passed, failed};
    done.gateAttempts = std::vector<CrossProjectGateAttempt>{
        {Uuid::random(), CrossProjectGateAttemptTrigger::initial, {passed, failed}, Date{}},
        {Uuid::random(), CrossProjectGateAttemptTrigger::initial, {passed, failed}, Date{}}};
    // No run in the plan has this id, so the project that depends on it cannot count as ready.
    const auto missing = Uuid::random();
    CrossProjectOrchestrationPlan plan;
    plan.status = CrossProjectPlanStatus::needsAttention;
    plan.maxParallelism = 2;
    // The wave count is the length of this list: 2, although the second wave names no project.
    plan.executionWaves = std::vector<CrossProjectExecutionWave>{{1, {done.projectID}}, {2, {}}};
    // Two runs are blocked, but only the one that depends on the completed project is ready. The
    // board must therefore show 2 blocked in the dependencies row and 1 ready in the recovery row.
    plan.projectRuns =
        std::vector{done, boardRun(Uuid::random(), CrossProjectProjectRunStatus::blocked, 2, {done.projectID}),
                    boardRun(Uuid::random(), CrossProjectProjectRunStatus::blocked, 2, {missing})};

    Inputs planInputs;
    planInputs.crossProjectPlan = AdvancedCapabilityMatrix::CrossProjectPlanSummary::of(plan);
    const auto rows = AdvancedCapabilityMatrix().statuses(planInputs);
    EXPECT_EQ(boardRow(rows, "Cross-Project Dependencies"),
              (AdvancedCapabilityStatus{"Cross-Project Dependencies", "needsAttention",
                                        "2 dependency wave(s), 2 blocked project(s), maximum parallelism 2."}));
    EXPECT_EQ(boardRow(rows, "Cross-Project Completion Gates").detail, "2 snapshotted gate(s), 1 failed gate(s).");
    EXPECT_EQ(boardRow(rows, "Cross-Project Recovery").detail,
              "2 gate attempt(s), 1 ready blocked project(s) can continue without rerunning completed work.");
}

}  // namespace
