// Goal planning at its largest and the plan history at its limits. A project database holds ten tasks,
// each with 50 superseded revisions of 8 planned tasks (with a check result, a checkpoint and a model
// selection each), an active revision, 100 resolved and 2 pending update proposals: 510 revisions and
// 1,020 proposals in all. On it the benchmarks measure
// - a plan of 64 tasks proposed by the planner (adopting a supplied graph over a context pack of 200
//   evidence items), validated and committed as the task's activation, whose retention removes the
//   task's oldest superseded revision; beside the same rows written straight through the SQLite C API;
// - an approved update at the limits: the commit's retention removes one revision with everything that
//   belongs to it and one resolved proposal;
// - the checks an update approval runs on the next revision of a 64-task plan before it commits (its models
//   selected, the plan checked);
// - a task that arrives with 500 superseded revisions and 200 resolved proposals (a database written by
//   another build): one commit trims it to 50 and 100.
#include "PlanFixtures.hpp"
#include "RawSQLite.hpp"

#include "store/LocalSQLiteStore.hpp"

#include "context/ContextPack.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "foundation/TaskRun.hpp"
#include "governance/SandboxProfile.hpp"
#include "models/NativeOrchestratorAdapter.hpp"
#include "planning/AdaptiveTaskPlanner.hpp"
#include "planning/ModelCapabilityCatalog.hpp"
#include "planning/PlanModelSelectionResolver.hpp"
#include "planning/PlanReconciler.hpp"
#include "planning/PlanTransitionCommitter.hpp"
#include "planning/PlanValidator.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;
namespace fs = std::filesystem;

namespace {

const std::string benchProjectRoot = "/home/dev/projects/uploader";
const SandboxProfile benchSandbox =
    SandboxProfile::make(SandboxMode::workspaceWrite, benchProjectRoot, {}, false, std::string(64, 'd'));
constexpr int historyTasks = 10;

double elapsedSeconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ModelRequirement writingRequirement(AgentRole role) {
    return ModelRequirement::make({.role = role,
                                   .minimumReasoning = ReasoningEffort::medium,
                                   .requiredToolPolicy = ModelToolPolicy::repoWrite,
                                   .requiredSandboxMode = SandboxMode::workspaceWrite,
                                   .minimumContextTokens = 32000,
                                   .maximumCostTier = ModelCostTier::high,
                                   .maximumLatencyTier = ModelLatencyTier::slow,
                                   .networkAllowed = false,
                                   .risk = ModelRiskTier::high});
}

/// A graph of 64 tasks as a planning model would supply it: four lanes (implementation, test,
/// documentation, integration) of 16 steps, each step after the one before it in its lane and after the
/// same step of the lane before; every implementation step owns a source file and a test file of its own.
std::vector<PlannedTask> suppliedGraph() {
    constexpr std::array<std::pair<PlannedTaskKind, AgentRole>, 4> lanes = {{
        {PlannedTaskKind::implementation, AgentRole::implementer},
        {PlannedTaskKind::test, AgentRole::reviewer},
        {PlannedTaskKind::documentation, AgentRole::docsChecker},
        {PlannedTaskKind::integration, AgentRole::releaseChecker},
    }};
    std::vector<PlannedTask> tasks;
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
        for (std::size_t step = 0; step < 16; ++step) {
            std::vector<Uuid> dependencies;
            if (step > 0) dependencies.push_back(tasks.back().id);
            if (lane > 0) dependencies.push_back(tasks[(lane - 1) * 16 + step].id);
            const auto name = "module" + std::to_string(step);
            std::vector<std::string> owned;
            if (lanes[lane].first == PlannedTaskKind::implementation) {
                owned = {"src/upload/" + name + ".ts", "tests/upload/" + name + ".test.ts"};
            }
            tasks.push_back(PlannedTask::make(
                {.id = Uuid::random(),
                 .title = "Step " + std::to_string(step + 1) + " of lane " + std::to_string(lane + 1),
                 .objective = "Change " + name + " so that uploads retry with backoff and keep their order.",
                 .kind = lanes[lane].first,
                 .owner = lanes[lane].second,
                 .dependencyIDs = std::move(dependencies),
                 .ownedPaths = owned,
                 .expectedArtifacts = owned,
                 .acceptanceChecks = {"The module's tests pass.", "No public API changed."},
                 .modelRequirement = writingRequirement(lanes[lane].second)}));
        }
    }
    return tasks;
}

ContextPack evidencePack() {
    ContextPack pack;
    pack.id = Uuid::random();
    pack.retrievalStatus = RAGRetrievalStatus::complete;
    for (int i = 0; i < 200; ++i) {
        const auto folder = i % 3 == 0 ? "tests/upload/" : (i % 3 == 1 ? "src/upload/" : "docs/");
        const auto path = benchProjectRoot + "/" + folder + "file" + std::to_string(i) + ".ts";
        ContextEvidence evidence;
        evidence.id = Uuid::random();
        evidence.title = path;
        evidence.source =
            CapabilitySource{"retrieval", std::nullopt, std::nullopt, planTime, TrustTier::currentFileFact};
        evidence.sourceLocation = RAGSourceLocation::make(path, 1, 40, std::string(64, '0'));
        pack.evidence.push_back(std::move(evidence));
    }
    return pack;
}

using bench::RawSQLite;
using Rows = RawSQLite::Rows;

template <typename Record>
void addRow(Rows& rows, const char* table, const Uuid& id, const Record& record) {
    rows.push_back({table, id.text(), json::dump(json::encode(record))});
}

/// The revision, its goals and tasks, and a check result, a checkpoint and a model selection of its first
/// task.
void addRevisionRows(Rows& rows, const PlanRevision& revision) {
    addRow(rows, "plan_revisions", revision.id, revision);
    for (const auto& goal : revision.goals) addRow(rows, "goal_specs", goal.id, goal);
    for (const auto& task : revision.tasks) addRow(rows, "planned_tasks", task.id, task);
    const auto members = RevisionMembers::of(revision);
    addRow(rows, "task_check_results", members.check.id, members.check);
    addRow(rows, "task_checkpoints", members.checkpoint.id, members.checkpoint);
    addRow(rows, "model_selection_records", members.selection.id, members.selection);
}

TaskUpdateProposal resolvedProposal(const PlanRevision& base, Date at) {
    auto proposal = proposalAgainst(base, {}, std::nullopt, at);
    proposal.state = TaskUpdateProposalState::approved;
    proposal.resolvedAt = at;
    return proposal;
}

/// One task's history written straight into the file, as a store of another build may have left it:
/// `superseded` revisions of 8 tasks (with their members) a minute apart from the plan time, an active
/// one, `resolved` resolved proposals and two pending ones. Returns the active revision.
PlanRevision writeTaskHistory(const RawSQLite& raw, const Uuid& taskID, int superseded, int resolved) {
    Rows rows;
    std::vector<PlanRevision> revisions;
    for (int i = 0; i < superseded; ++i) {
        revisions.push_back(
            chainRevision(taskID, 8, PlanRevisionState::superseded, planTime + std::chrono::minutes(i)));
        addRevisionRows(rows, revisions.back());
    }
    const auto active = chainRevision(taskID, 8, PlanRevisionState::active, planTime + std::chrono::hours(200));
    addRevisionRows(rows, active);
    for (int i = 0; i < resolved; ++i) {
        const auto proposal = resolvedProposal(revisions[static_cast<std::size_t>(i) % revisions.size()],
                                               planTime + std::chrono::minutes(i));
        addRow(rows, "task_update_proposals", proposal.id, proposal);
    }
    for (int i = 0; i < 2; ++i) {
        const auto pending = proposalAgainst(active);
        addRow(rows, "task_update_proposals", pending.id, pending);
    }
    raw.writeDocuments(rows);
    return active;
}

/// The rows an activation writes, encoded.
Rows activationRows(const PlanRevision& superseded, const PlanRevision& active) {
    Rows rows;
    addRow(rows, "plan_revisions", superseded.id, superseded);
    addRow(rows, "plan_revisions", active.id, active);
    for (const auto& goal : active.goals) addRow(rows, "goal_specs", goal.id, goal);
    for (const auto& task : active.tasks) addRow(rows, "planned_tasks", task.id, task);
    return rows;
}

fs::path temporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tolvarine-plan-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

/// The database of the ten tasks, written once per benchmark process.
struct PlanHistory {
    fs::path folder = temporaryFolder();
    std::string path = (folder / "tolvarine.sqlite").string();
    std::vector<Uuid> taskIDs;
    std::vector<PlanRevision> active;

    PlanHistory() {
        { LocalSQLiteStore schema(path); }
        const RawSQLite raw(path);
        for (int t = 0; t < historyTasks; ++t) {
            taskIDs.push_back(Uuid::random());
            active.push_back(writeTaskHistory(raw, taskIDs.back(), 50, 100));
        }
    }
    ~PlanHistory() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    PlanHistory(const PlanHistory&) = delete;
    PlanHistory& operator=(const PlanHistory&) = delete;
};

PlanHistory& planHistory() {
    static PlanHistory instance;
    return instance;
}

// Proposes, validates and activates a 64-task plan for the first task, superseding its active revision.
// "proposeMs", "validateMs" and "commitMs" split the time; "sqliteMs" is the activation's rows (both
// revisions, the goal, the 64 tasks) written through the C API in one transaction, without retention;
// "ratio" is the commit's time over it.
void BM_PlanValidateCommit64Tasks(benchmark::State& state) {
    auto& history = planHistory();
    LocalSQLiteStore store(history.path);
    // The floor writes into a copy of its own, so that neither connection finds its cache spoilt by the other.
    const auto floorPath = history.folder / "floor.sqlite";
    fs::copy_file(history.path, floorPath, fs::copy_options::overwrite_existing);
    const RawSQLite raw(floorPath.string());
    const TaskRun task{history.taskIDs.front(),
                       "Retry uploads with backoff",
                       benchProjectRoot,
                       TaskType::implementation,
                       TaskRunState::plan,
                       {AgentRole::planner, AgentRole::implementer},
                       planTime,
                       planTime};
    const auto pack = evidencePack();
    KnowledgeSnapshot knowledge;
    knowledge.id = Uuid::random();
    const AdaptiveTaskPlanner planner;
    auto current = history.active.front();
    double proposeSeconds = 0;
    double validateSeconds = 0;
    double commitSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto graph = suppliedGraph();
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        auto proposed = planner.propose(task, "Retry uploads with backoff and keep their order.", pack, knowledge,
                                        std::string(64, 'p'), benchSandbox, &current, graph);
        proposeSeconds += elapsedSeconds(start);
        if (proposed.tasks.size() != 64) throw std::runtime_error("the supplied graph was not adopted");

        start = std::chrono::steady_clock::now();
        const auto issues = PlanValidator().issues(proposed);
        validateSeconds += elapsedSeconds(start);
        if (!issues.empty()) throw std::runtime_error("the plan has issues");

        start = std::chrono::steady_clock::now();
        auto superseded = current;
        superseded.state = PlanRevisionState::superseded;
        proposed.state = PlanRevisionState::active;
        proposed.activatedAt = proposed.createdAt;
        auto committed = PlanTransitionCommitter().commit(superseded, proposed, std::nullopt, &store);
        commitSeconds += elapsedSeconds(start);

        state.PauseTiming();
        const auto rows = activationRows(*committed.superseded, committed.active);
        start = std::chrono::steady_clock::now();
        raw.writeDocuments(rows);
        rawSeconds += elapsedSeconds(start);
        current = std::move(committed.active);
        state.ResumeTiming();
    }
    const auto perIteration = [&](double seconds) { return seconds * 1000 / static_cast<double>(state.iterations()); };
    state.counters["proposeMs"] = perIteration(proposeSeconds);
    state.counters["validateMs"] = perIteration(validateSeconds);
    state.counters["commitMs"] = perIteration(commitSeconds);
    state.counters["sqliteMs"] = perIteration(rawSeconds);
    state.counters["ratio"] = commitSeconds / rawSeconds;
}
BENCHMARK(BM_PlanValidateCommit64Tasks)->Unit(benchmark::kMillisecond);

// What an update approval weighs before it commits, and the plan panel for each pending update it shows: the
// next revision of a 64-task plan approved, its models selected among the profiles of the built-in routes
// and the plan checked before dispatch. "selectMs" is the selection alone.
void BM_ApprovalChecks64Tasks(benchmark::State& state) {
    const auto goal = planGoal(Uuid::random());
    auto tasks = suppliedGraph();
    for (auto& task : tasks) task.goalIDs = {goal.id};
    const auto current = revisionWith(goal.taskID, {goal}, tasks, PlanRevisionState::active);
    const auto proposal = proposalAgainst(current);
    // No built-in fallback has a keyring credential, so the lookup is never asked.
    const auto profiles =
        ModelCapabilityCatalog().profiles(NativeOrchestratorAdapter().routes({}), {{"ANTHROPIC_API_KEY", "key"}},
                                          [](const SecretReference&) { return false; });
    KnowledgeSnapshot knowledge;
    knowledge.id = Uuid::random();
    double selectSeconds = 0;
    for (auto _ : state) {
        const auto next = PlanReconciler().approve(proposal, current, {}).active;
        const auto start = std::chrono::steady_clock::now();
        const auto selections = PlanModelSelectionResolver().select(next, profiles, {});
        selectSeconds += elapsedSeconds(start);
        const auto checks = PlanReconciler().reconcile(next, knowledge, nullptr, selections,
                                                       TaskCheckTrigger::beforeDispatch, std::nullopt);
        benchmark::DoNotOptimize(checks);
    }
    state.counters["selectMs"] = selectSeconds * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ApprovalChecks64Tasks)->Unit(benchmark::kMillisecond);

// An approved update of the second task (8 tasks, the resolved proposal with it) when the task is at both
// limits: its retention removes the oldest superseded revision with its goal, tasks, check result,
// checkpoint and model selection, and the oldest resolved proposal.
void BM_ApprovalCommitAtTheLimits(benchmark::State& state) {
    auto& history = planHistory();
    LocalSQLiteStore store(history.path);
    const auto taskID = history.taskIDs[1];
    auto current = history.active[1];
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto superseded = current;
        superseded.state = PlanRevisionState::superseded;
        const auto created = planTime + std::chrono::hours(300 + ++round);
        auto next = chainRevision(taskID, 8, PlanRevisionState::active, created);
        next.activatedAt = created;
        const auto proposal = resolvedProposal(current, created);
        state.ResumeTiming();
        PlanTransitionCommitter().commit(superseded, next, proposal, &store);
        current = std::move(next);
    }
}
BENCHMARK(BM_ApprovalCommitAtTheLimits)->Unit(benchmark::kMillisecond);

// One activation for a task that holds 500 superseded revisions and 200 resolved proposals beside the
// ten tasks at their limits: its retention removes 450 revisions (each with its goal, 8 tasks, check
// result, checkpoint and model selection) and 100 proposals in the same transaction.
void BM_ActivationTrimming500Revisions(benchmark::State& state) {
    auto& history = planHistory();
    const auto folder = temporaryFolder();
    const auto templatePath = folder / "template.sqlite";
    fs::copy_file(history.path, templatePath);
    const auto taskID = Uuid::random();
    PlanRevision current;
    {
        const RawSQLite raw(templatePath.string());
        current = writeTaskHistory(raw, taskID, 500, 200);
    }
    const auto path = (folder / "tolvarine.sqlite").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(templatePath, path, fs::copy_options::overwrite_existing);
        {
            LocalSQLiteStore store(path);
            auto superseded = current;
            superseded.state = PlanRevisionState::superseded;
            auto next = chainRevision(taskID, 8, PlanRevisionState::active, planTime + std::chrono::hours(900));
            state.ResumeTiming();
            PlanTransitionCommitter().commit(superseded, next, std::nullopt, &store);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    // What the last commit left of the task, which shows that it trimmed the history.
    {
        LocalSQLiteStore store(path);
        int revisions = 0;
        int proposals = 0;
        for (const auto& revision : store.fetchPlanRevisions()) revisions += revision.taskID == taskID ? 1 : 0;
        for (const auto& proposal : store.fetchTaskUpdateProposals()) proposals += proposal.taskID == taskID ? 1 : 0;
        state.counters["revisionsLeft"] = revisions;
        state.counters["proposalsLeft"] = proposals;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ActivationTrimming500Revisions)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
