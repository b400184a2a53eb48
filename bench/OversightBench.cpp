// The run-control snapshot and the delivery evaluation of one task in a project whose state hub holds the
// records of 200 tasks: the task's 50-slice plan with a slice report of 500 agent runs and their 500
// commands, 2,000 execution events, a verification of 100 commands and a review of 200 changed files; beside
// it 2,000 review comments and 200 update proposals of all tasks, 50 persistent agent sessions (one per
// worktree) and a cross-project plan of 50 project runs. Both views are rebuilt on every redraw of the run
// control panel, so each must stay well inside a frame.
#include "oversight/ChiefDecisionLedgerBuilder.hpp"
#include "oversight/DeliveryEvaluationBuilder.hpp"
#include "oversight/ProjectChiefAgent.hpp"
#include "oversight/RunControlSnapshotBuilder.hpp"

#include "models/NativeOrchestratorAdapter.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace tolvarine;

// Counts the measured task as well, so `otherTasks` holds 199 entries and every index into it has
// to stay below `taskCount - 1`.
constexpr int taskCount = 200;
constexpr int agentRuns = 500;
// Sets the number of agent sessions and of project runs alike. The sessions index `otherTasks`
// with the loop counter directly, so this must not exceed `taskCount - 1`.
constexpr int worktrees = 50;

// Shards repeat every 40 indexes, so 500 commands share 40 distinct command lines, each seen 12 or
// 13 times, while ids and outputs differ. An empty `exitCode` gives a command that has no result.
CommandEvidence benchCommand(int index, std::optional<std::int32_t> exitCode) {
    return CommandEvidence{Uuid::random(), "npm test -- --shard " + std::to_string(index % 40), exitCode,
                           "output of run " + std::to_string(index), currentDate()};
}

// Owns every input of the builders by value. They are given addresses and views into it, so one
// instance has to stay alive and in place throughout a `build` call.
struct ProjectState {
    TaskRun task;
    std::vector<TaskRun> otherTasks;
    ContextPack context;
    std::vector<ModelRoute> routes;
    ProjectChiefBrief brief;
    MultiAgentCodingPlan plan;
    SliceExecutionReport slices;
    VerificationReport verification;
    DiffReviewReport review;
    ChiefDecisionLedger ledger;
    std::vector<DiffReviewComment> comments;
    std::vector<TaskUpdateProposal> proposals;
    std::vector<ExternalAgentSession> sessions;
    CrossProjectOrchestrationPlan crossProject;
    PlanRevision goalPlan;
    // Stays default constructed, as does `evaluation`: the builders get a non-null pointer to an
    // empty record.
    PlanReconciliation reconciliation;
    ExecutionRun run;
    std::vector<ExecutionEvent> events;
    RunEvaluationReport evaluation;
};

// Fills the state in dependency order: the task id first, since the other records copy it, then
// context and routes for the brief, then plan, slices, verification and review for the ledger. Ids
// are random on each call, but counts, texts and states depend only on the loop indexes, so every
// benchmark measures the same shape of data.
ProjectState projectState() {
    ProjectState s;
    s.task.id = Uuid::random();
    s.task.title = "Export the reports";
    s.task.projectPath = "/home/dev/project";
    s.task.taskType = TaskType::implementation;
    s.task.state = TaskRunState::verification;
    s.task.roles = {AgentRole::chief, AgentRole::planner, AgentRole::implementer, AgentRole::reviewer};
    // The copies differ from the measured task in their id alone, so the task has to be filled in
    // before this loop.
    for (int index = 0; index < taskCount - 1; ++index) {
        TaskRun other = s.task;
        other.id = Uuid::random();
        s.otherTasks.push_back(other);
    }
    s.context.taskID = s.task.id;
    // 24 excerpts of 600 characters put 14,400 characters of evidence in the context.
    for (int index = 0; index < 24; ++index) {
        ContextEvidence item;
        item.title = "src/module" + std::to_string(index) + ".cpp";
        item.excerpt = std::string(600, 'x');
        s.context.evidence.push_back(item);
    }
    // The empty list means no user endpoints, leaving the built-in routes.
    s.routes = NativeOrchestratorAdapter{}.routes({});
    s.brief = ProjectChiefAgent{}.brief(s.task, "Export the reports as CSV and JSON", s.context, s.routes, {});

    s.plan.id = Uuid::random();
    s.plan.taskID = s.task.id;
    for (int index = 0; index < 50; ++index) {
        CodingAgentSlice slice;
        slice.title = "Slice " + std::to_string(index);
        slice.role = index % 2 == 0 ? AgentRole::implementer : AgentRole::reviewer;
        // Dependencies point only to earlier slices, so the plan has no cycle: slice 7 waits for 6
        // and 3. Slices 1 and 2 name the same predecessor twice, as 1 / 2 and 1 - 1 are both 0.
        if (index > 0) slice.dependsOn = {"Slice " + std::to_string(index - 1), "Slice " + std::to_string(index / 2)};
        s.plan.slices.push_back(slice);
    }
    s.slices.taskID = s.task.id;
    s.slices.planID = s.plan.id;
    for (int index = 0; index < agentRuns; ++index) {
        AgentWorkResult result;
        result.id = Uuid::random();
        // Of 500 runs, 50 fail, 50 are skipped and 400 succeed. Since 10 divides the 50 slices, a
        // slice's ten runs all end alike: those of slice 20 all fail, those of slice 21 are all
        // skipped.
        result.state = index % 10 == 0   ? AgentWorkState::failed
                       : index % 10 == 1 ? AgentWorkState::skipped
                                         : AgentWorkState::succeeded;
        // The title is what ties a run to its slice, so the modulus has to match the number of
        // slices in the plan.
        result.sliceTitle = "Slice " + std::to_string(index % 50);
        result.summary = "run " + std::to_string(index);
        // Only seven distinct risk texts occur among the 500 runs, so the same risk comes back
        // many times.
        result.residualRisks = {"risk " + std::to_string(index % 7)};
        s.slices.results.push_back(result);
        // The command shares the run's index: exit code 1 goes with exactly the failed runs, while
        // a skipped run still gets a command with code 0.
        s.slices.commands.push_back(benchCommand(index, index % 10 == 0 ? 1 : 0));
    }
    s.slices.skippedChecks = {"Run npm test (timed out)", "Lint skipped"};
    s.verification.taskID = s.task.id;
    // Every fifth command has no exit code, which makes 20 without a result and 80 that passed;
    // none has a failing code.
    for (int index = 0; index < 100; ++index)
        s.verification.commands.push_back(benchCommand(index, index % 5 == 0 ? std::optional<std::int32_t>{} : 0));
    for (int index = 0; index < 20; ++index) {
        s.verification.skippedChecks.push_back("Check " + std::to_string(index) + " skipped (no harness)");
        s.verification.residualRisks.push_back("Residual risk number " + std::to_string(index));
    }
    s.review.taskID = s.task.id;
    for (int index = 0; index < 200; ++index)
        s.review.changedFiles.push_back("src/file" + std::to_string(index) + ".cpp");
    // Takes its paths from `changedFiles`, which must already hold at least 50 entries. 17
    // findings are high and 33 medium.
    for (int index = 0; index < 50; ++index)
        s.review.findings.push_back(DiffReviewFinding{Uuid::random(), index % 3 == 0 ? "high" : "medium",
                                                      s.review.changedFiles[index],
                                                      "Finding " + std::to_string(index)});
    // Reads the four records through pointers, so they have to be complete by now; anything added
    // to them later would not be in the ledger.
    s.ledger = ChiefDecisionLedgerBuilder{}.build(s.brief, &s.plan, &s.slices, &s.verification, &s.review);

    for (int index = 0; index < taskCount * 10; ++index) {
        DiffReviewComment comment;
        comment.id = Uuid::random();
        // The first ten comments belong to the measured task, and `BM_DeliveryEvaluation` relies
        // on their being at the front. The modulus of 199 keeps the rest in range: index 199 wraps
        // to `otherTasks[0]`.
        comment.taskID = index < 10 ? s.task.id : s.otherTasks[static_cast<std::size_t>(index % (taskCount - 1))].id;
        comment.file = "src/file" + std::to_string(index % 200) + ".cpp";
        comment.line = index % 300 + 1;
        comment.side = DiffReviewCommentSide::newSide;
        comment.severity = static_cast<DiffReviewCommentSeverity>(index % 3);
        comment.message = "Please look at this line " + std::to_string(index);
        s.comments.push_back(comment);
    }
    // One proposal per other task, so none carries the measured task's id.
    for (const auto& other : s.otherTasks) {
        TaskUpdateProposal proposal;
        proposal.id = Uuid::random();
        proposal.taskID = other.id;
        s.proposals.push_back(proposal);
    }
    for (int index = 0; index < worktrees; ++index) {
        ExternalAgentSession session;
        session.id = Uuid::random();
        // Ten sessions belong to the measured task, of which 0, 4 and 8 need input; the other 40
        // go to one task each.
        session.taskID = index < 10 ? s.task.id : s.otherTasks[static_cast<std::size_t>(index)].id;
        session.name = "Agent " + std::to_string(index);
        session.projectPath = "/home/dev/project/.build/tolvarine-worktrees/implementer-" + std::to_string(index);
        session.transcript.status =
            index % 4 == 0 ? CodexAppServerTranscriptStatus::needsInput : CodexAppServerTranscriptStatus::running;
        s.sessions.push_back(session);
    }
    s.crossProject.taskID = s.task.id;
    // The list of runs is optional and has to be created before the loop dereferences it.
    s.crossProject.projectRuns.emplace();
    for (int index = 0; index < worktrees; ++index) {
        CrossProjectProjectRun run;
        run.projectID = Uuid::random();
        run.status = index % 5 == 0 ? CrossProjectProjectRunStatus::blocked : CrossProjectProjectRunStatus::completed;
        run.message = "Project " + std::to_string(index);
        s.crossProject.projectRuns->push_back(run);
    }
    s.goalPlan.taskID = s.task.id;
    s.goalPlan.state = PlanRevisionState::active;
    s.run.envelope.taskID = s.task.id;
    for (int index = 0; index < 2'000; ++index) {
        ExecutionEvent event;
        // The periods 3, 7 and 300 mix the cases: a name keeps its category, as 300 is a multiple
        // of 3, but not its phase. `item-0` fails at index 0 and completes at index 300.
        event.category = index % 3 == 0 ? ExecutionEventCategory::tool : ExecutionEventCategory::model;
        event.phase = index % 7 == 0 ? ExecutionEventPhase::failed : ExecutionEventPhase::completed;
        event.name = "item-" + std::to_string(index % 300);
        s.events.push_back(event);
    }
    return s;
}

// Hands over the comments, sessions and proposals of all tasks, not just those of the measured
// one, so the time covers a whole project's records. The state is built before the loop and is not
// timed.
void BM_RunControlSnapshot(benchmark::State& state) {
    const auto s = projectState();
    std::size_t items = 0;
    for (auto _ : state) {
        auto snapshot = RunControlSnapshotBuilder{}.build({.task = s.task,
                                                           .chiefBrief = &s.brief,
                                                           .decisionLedger = &s.ledger,
                                                           .plan = &s.plan,
                                                           .sliceExecution = &s.slices,
                                                           .verification = &s.verification,
                                                           .review = &s.review,
                                                           .diffReviewComments = s.comments,
                                                           .externalAgentSessions = s.sessions,
                                                           .crossProjectPlan = &s.crossProject,
                                                           .docsIssueCount = 2,
                                                           .goalPlan = &s.goalPlan,
                                                           .reconciliation = &s.reconciliation,
                                                           .updateProposals = s.proposals});
        items = snapshot.attentionItems.size();
        benchmark::DoNotOptimize(snapshot);
    }
    // Reports the attention items of the last iteration beside the time; the input never changes
    // between iterations.
    state.counters["queue"] = static_cast<double>(items);
}
BENCHMARK(BM_RunControlSnapshot)->Unit(benchmark::kMicrosecond);

void BM_DeliveryEvaluation(benchmark::State& state) {
    const auto s = projectState();
    for (auto _ : state) {
        // Unlike the run-control snapshot, this gets only the measured task's ten comments, cut
        // from the front of the list, but all 2,000 events.
        auto report = DeliveryEvaluationBuilder{}.build({.task = s.task,
                                                         .routes = s.routes,
                                                         .contextPack = s.context,
                                                         .chiefBrief = &s.brief,
                                                         .decisionLedger = &s.ledger,
                                                         .plan = &s.plan,
                                                         .sliceExecution = &s.slices,
                                                         .verification = &s.verification,
                                                         .review = &s.review,
                                                         .reviewComments = std::span(s.comments).first(10),
                                                         .executionRun = &s.run,
                                                         .executionEvents = s.events,
                                                         .runEvaluation = &s.evaluation});
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_DeliveryEvaluation)->Unit(benchmark::kMicrosecond);

// Rebuilt after context collection, planning, slice runs and verification, never per frame.
void BM_ChiefBriefAndLedger(benchmark::State& state) {
    const auto s = projectState();
    for (auto _ : state) {
        auto brief = ProjectChiefAgent{}.brief(s.task, "Export the reports as CSV and JSON", s.context, s.routes, {});
        // Built from the brief of the same iteration rather than the stored one, so the time is
        // that of both steps together.
        auto ledger = ChiefDecisionLedgerBuilder{}.build(brief, &s.plan, &s.slices, &s.verification, &s.review);
        benchmark::DoNotOptimize(ledger);
    }
}
BENCHMARK(BM_ChiefBriefAndLedger)->Unit(benchmark::kMicrosecond);

}  // namespace
