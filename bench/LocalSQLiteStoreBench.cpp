// The state store with a realistic project's volume: 500 runs of 200 events each with their
// evaluations, 50 plan revisions with their goals and planned tasks, and 1,000 evidence items in 20
// context packs. Measures the whole-state save the state hub runs after most operations (beside the same
// rows written straight through the SQLite C API in one transaction), a full restore (open with its schema
// script and scrubs, then every read the hub makes), and one event append. A second database holds 500
// structured traces: one more trace saved beside them (its retention removing the oldest), and the trace
// count the state hub reads at each save, beside a fetch of every trace.
#include "RawSQLite.hpp"

#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include "context/ContextPack.hpp"
#include "context/PromptAssembler.hpp"
#include "foundation/TaskRun.hpp"
#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"
#include "traces/StructuredTrace.hpp"
#include "traces/StructuredTraceRecorder.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

const Date baseTime = sys_days{year{2026} / 3 / 1} + hours{9};

ContextEvidence evidenceItem(int index) {
    ContextEvidence evidence;
    evidence.id = Uuid::random();
    evidence.title = "Sources/Module" + std::to_string(index % 40) + "/File" + std::to_string(index) + ".swift";
    evidence.excerpt = std::string(800, 'x');
    evidence.source = CapabilitySource{"retrieval", evidence.title, std::nullopt, baseTime, TrustTier::currentFileFact};
    evidence.tokenEstimate = 200;
    evidence.sourceLocation = RAGSourceLocation{evidence.title, 10, 60, std::string(64, 'a')};
    evidence.retrievalChannels = {RAGRetrievalChannel::fullText, RAGRetrievalChannel::symbolDefinition};
    evidence.scoreBreakdown = RAGScoreBreakdown::make(0.8, 0.7, 1, 0.9, 0.5, 0.76);
    evidence.matchReasons = {"term:upload", "symbol:RetryPolicy"};
    return evidence;
}

ContextPack contextPack(const Uuid& taskID, int items) {
    ContextPack pack;
    pack.id = Uuid::random();
    pack.taskID = taskID;
    pack.generatedAt = baseTime;
    pack.retrievalStatus = RAGRetrievalStatus::complete;
    pack.indexFingerprint = std::string(64, 'c');
    for (int i = 0; i < items; ++i) pack.evidence.push_back(evidenceItem(i));
    return pack;
}

ExecutionRun executionRun(const Uuid& taskID, TraceStatus status, Date started) {
    ExecutionRun run;
    run.envelope.runID = Uuid::random();
    run.envelope.attemptID = Uuid::random();
    run.envelope.taskID = taskID;
    run.envelope.taskType = TaskType::implementation;
    run.envelope.protocolVersion = "codex-app-server/1";
    for (auto* fingerprint :
         {&run.envelope.promptFingerprint, &run.envelope.policyHash, &run.envelope.contextFingerprint,
          &run.envelope.queryFingerprint, &run.envelope.indexFingerprint, &run.envelope.memoryFingerprint,
          &run.envelope.toolCatalogFingerprint, &run.envelope.sandboxFingerprint}) {
        *fingerprint = std::string(64, 'f');
    }
    run.envelope.idempotencyKey = run.envelope.derivedIdempotencyKey();
    run.envelope.createdAt = started;
    run.status = status;
    run.eventCount = 200;
    run.startedAt = started;
    if (status != TraceStatus::running) run.completedAt = started + minutes(5);
    return run;
}

RunEvaluationReport evaluation(const Uuid& runID) {
    RunEvaluationReport report;
    report.id = Uuid::random();
    report.runID = runID;
    report.taskType = TaskType::implementation;
    report.generatedAt = baseTime;
    for (auto dimension : allCases<RunEvaluationDimension>()) {
        report.assertions.push_back(RunEvaluationAssertion{dimension,
                                                           "check",
                                                           RunAssertionStatus::passed,
                                                           true,
                                                           {Uuid::random(), Uuid::random()},
                                                           "Repair sequence gaps."});
    }
    return report;
}

ExecutionEvent event(const Uuid& runID, std::int64_t sequence) {
    ExecutionEvent event;
    event.id = Uuid::random();
    event.runID = runID;
    event.attemptID = Uuid::random();
    event.sequence = sequence;
    event.adapterItemID = "item-" + std::to_string(sequence);
    event.category = ExecutionEventCategory::tool;
    event.phase = ExecutionEventPhase::observed;
    event.name = "tool.command.exec";
    event.fingerprint = std::string(64, 'e');
    event.durationMilliseconds = 120;
    event.attributes = {{"tool.kind", "command"}, {"tool.protocol", "codexAppServer"}};
    event.createdAt = baseTime;
    return event;
}

using Raw = bench::RawSQLite;

/// A folder of its own for one database file, removed with everything in it.
struct DatabaseFolder {
    fs::path folder;
    std::string path;

    DatabaseFolder() {
        std::string pattern = (fs::temp_directory_path() / "tolvarine-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        path = (folder / "tolvarine.sqlite").string();
    }
    ~DatabaseFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    DatabaseFolder(const DatabaseFolder&) = delete;
    DatabaseFolder& operator=(const DatabaseFolder&) = delete;
};

/// One project database with the whole volume, built once per benchmark process.
struct Project : DatabaseFolder {
    TaskRun task;
    ContextPack pack;
    PromptAssembly assembly;
    ExecutionRun currentRun;
    RunEvaluationReport currentEvaluation;

    Project() {
        task = TaskRun{Uuid::random(),
                       "Fix the flaky upload retry",
                       "/home/dev/projects/uploader",
                       TaskType::implementation,
                       TaskRunState::execution,
                       {AgentRole::planner, AgentRole::implementer},
                       baseTime,
                       baseTime};
        pack = contextPack(task.id, 50);
        assembly = PromptAssembler().assemble("Fix the flaky upload retry and keep the public API", &task, &pack);
        currentRun = executionRun(task.id, TraceStatus::running, baseTime + hours(600));
        currentEvaluation = evaluation(currentRun.id());

        LocalSQLiteStore store(path);
        // History: 20 earlier tasks with their packs (1,000 evidence items in all) and prompts.
        for (int i = 0; i < 20; ++i) {
            auto earlier = task;
            earlier.id = Uuid::random();
            store.saveTaskRun(earlier);
            const auto earlierPack = contextPack(earlier.id, 50);
            store.saveContextPack(earlierPack);
            store.savePromptAssembly(
                PromptAssembler().assemble("request " + std::to_string(i), &earlier, &earlierPack));
        }
        // 500 finished runs of 200 events each, their evaluations, and 50 plan revisions with 4 goals and
        // 8 planned tasks each, written in one transaction so the set-up stays quick.
        Raw raw(path);
        raw.exec("BEGIN;");
        for (int r = 0; r < 500; ++r) {
            const auto run = executionRun(task.id, TraceStatus::succeeded, baseTime + hours(r));
            raw.insert("INSERT INTO execution_runs (id, payload, updated_at) VALUES (?, ?, ?);",
                       {run.id().text(), json::dump(json::encode(run)), iso8601(baseTime)});
            const auto report = evaluation(run.id());
            raw.insert("INSERT INTO run_evaluations (id, payload, updated_at) VALUES (?, ?, ?);",
                       {report.id.text(), json::dump(json::encode(report)), iso8601(baseTime)});
            for (int s = 1; s <= 200; ++s) {
                const auto stored = event(run.id(), s);
                raw.insert(
                    "INSERT INTO execution_events (id, run_id, sequence, adapter_item_id, category, phase, "
                    "payload, created_at) VALUES (?, ?, ?, ?, 'tool', 'observed', ?, ?);",
                    {stored.id.text(), run.id().text(), std::to_string(s), *stored.adapterItemID,
                     json::dump(json::encode(stored)), iso8601(baseTime)});
            }
        }
        for (int v = 0; v < 50; ++v) {
            Json goals = Json::array();
            for (int g = 0; g < 4; ++g) {
                Json goal = {{"id", Uuid::random().text()},
                             {"title", "Goal " + std::to_string(g)},
                             {"successCriteria", std::string(300, 'g')}};
                raw.insert("INSERT INTO goal_specs (id, payload, updated_at) VALUES (?, ?, ?);",
                           {goal["id"].get<std::string>(), json::dump(goal), iso8601(baseTime)});
                goals.push_back(goal);
            }
            const auto revisionID = Uuid::random().text();
            Json tasks = Json::array();
            for (int t = 0; t < 8; ++t) {
                Json planned = {{"id", Uuid::random().text()},
                                {"planRevisionID", revisionID},
                                {"title", "Planned task " + std::to_string(t)},
                                {"objective", std::string(600, 'o')}};
                raw.insert("INSERT INTO planned_tasks (id, payload, updated_at) VALUES (?, ?, ?);",
                           {planned["id"].get<std::string>(), json::dump(planned), iso8601(baseTime)});
                tasks.push_back(planned);
            }
            Json revision = {
                {"id", revisionID}, {"taskID", task.id.text()}, {"state", v == 49 ? "active" : "superseded"},
                {"goals", goals},   {"tasks", tasks},           {"createdAt", iso8601(baseTime + hours(v))}};
            raw.insert("INSERT INTO plan_revisions (id, payload, updated_at) VALUES (?, ?, ?);",
                       {revisionID, json::dump(revision), iso8601(baseTime)});
        }
        raw.exec("COMMIT;");
        for (int s = 1; s <= 200; ++s) store.appendExecutionEvent(event(currentRun.id(), s));
    }
};

Project& project() {
    static Project instance;
    return instance;
}

void wholeStateSave(LocalSQLiteStore& store, const Project& state) {
    store.saveBatch([&](SaveBatch& batch) {
        batch.saveTaskRun(state.task);
        batch.saveContextPack(state.pack);
        batch.savePromptAssembly(state.assembly);
        batch.saveExecutionRun(state.currentRun);
        batch.saveRunEvaluation(state.currentEvaluation);
    });
}

/// The rows of one whole-state save, as (table, id, payload), encoded once.
std::vector<std::array<std::string, 3>> wholeStateRows(const Project& state) {
    return {
        {"task_runs", state.task.id.text(), json::dump(json::encode(state.task))},
        {"context_packs", state.pack.id.text(), json::dump(json::encode(state.pack))},
        {"prompt_assemblies", state.assembly.id.text(), json::dump(json::encode(state.assembly))},
        {"execution_runs", state.currentRun.id().text(), json::dump(json::encode(state.currentRun))},
        {"run_evaluations", state.currentEvaluation.id.text(), json::dump(json::encode(state.currentEvaluation))},
    };
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The store's saves and raw writes of the same rows alternate in blocks, so that both meet the same load
// on the machine. Within a block each connection writes the file alone, as the store does in the
// workbench: only a block's first transaction finds the page cache invalidated by the other connection.
// The floor is the same rows written through the C API in one transaction, on a connection of its own
// with SQLite's default settings; "ratio" is the store's time over the raw time.
void BM_WholeStateSave(benchmark::State& state) {
    constexpr int block = 20;
    auto& data = project();
    LocalSQLiteStore store(data.path);
    const Raw raw(data.path);
    const auto rows = wholeStateRows(data);
    double storeSeconds = 0;
    double rawSeconds = 0;
    int pending = 0;
    const auto rawBlock = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (; pending > 0; --pending) raw.writeDocuments(rows);
        rawSeconds += secondsSince(start);
    };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        wholeStateSave(store, data);
        storeSeconds += secondsSince(start);
        if (++pending == block) {
            state.PauseTiming();
            rawBlock();
            state.ResumeTiming();
        }
    }
    rawBlock();
    state.counters["sqliteMs"] = rawSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = storeSeconds / rawSeconds;
}
BENCHMARK(BM_WholeStateSave)->Unit(benchmark::kMillisecond);

void BM_SaveExecutionRunWithRetention(benchmark::State& state) {
    auto& data = project();
    LocalSQLiteStore store(data.path);
    for (auto _ : state) store.saveExecutionRun(data.currentRun);
}
BENCHMARK(BM_SaveExecutionRunWithRetention)->Unit(benchmark::kMillisecond);

void BM_FullRestore(benchmark::State& state) {
    auto& data = project();
    for (auto _ : state) {
        LocalSQLiteStore store(data.path);
        benchmark::DoNotOptimize(store.fetchTaskRuns());
        benchmark::DoNotOptimize(store.fetchContextPacks());
        benchmark::DoNotOptimize(store.fetchPromptAssemblies());
        benchmark::DoNotOptimize(store.fetchExecutionRuns());
        benchmark::DoNotOptimize(store.fetchRunEvaluations());
        benchmark::DoNotOptimize(store.fetchExecutionEvents(data.currentRun.id()));
    }
}
BENCHMARK(BM_FullRestore)->Unit(benchmark::kMillisecond);

void BM_OpenOnly(benchmark::State& state) {
    auto& data = project();
    for (auto _ : state) LocalSQLiteStore store(data.path);
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond);

void BM_AppendExecutionEvent(benchmark::State& state) {
    auto& data = project();
    LocalSQLiteStore store(data.path);
    const auto runID = Uuid::random();
    std::int64_t sequence = 0;
    for (auto _ : state) benchmark::DoNotOptimize(store.appendExecutionEvent(event(runID, ++sequence)));
}
BENCHMARK(BM_AppendExecutionEvent)->Unit(benchmark::kMicrosecond);

/// A finished trace of a multi-agent run: eight spans with their routes and branches as attributes.
StructuredTrace finishedTrace(Date completed) {
    const StructuredTraceRecorder recorder;
    StructuredTrace parts;
    parts.id = Uuid::random();
    parts.taskID = Uuid::random();
    for (int s = 0; s < 8; ++s) {
        parts.spans.push_back(recorder.completedSpan(
            Uuid::random(), std::nullopt, TraceOperation::modelTurn, "slice " + std::to_string(s) + " of run",
            TraceStatus::succeeded, completed - minutes(10), completed - minutes(9 - s), std::nullopt,
            TokenUsage::make(MetricAvailability::providerReported, 1200, 300, 800, 64), CostObservation::unavailable(),
            std::nullopt,
            {{"role", "implementer"}, {"route", "codex"}, {"branch", "feature/slice-" + std::to_string(s)}}));
    }
    return StructuredTrace::make(std::move(parts), "Implement the slice", TraceStatus::succeeded,
                                 completed - minutes(10), completed);
}

/// A database of its own holding 500 finished traces, built once per benchmark process.
struct TraceHistory : DatabaseFolder {
    TraceHistory() {
        LocalSQLiteStore store(path);
        store.saveBatch([&](SaveBatch& batch) {
            for (int i = 0; i < 500; ++i) batch.saveEvalTrace(finishedTrace(baseTime + minutes(i)));
        });
    }
};

TraceHistory& traceHistory() {
    static TraceHistory instance;
    return instance;
}

// Each save is the newest trace, so retention keeps it and removes the oldest of the 500 stored.
void BM_SaveEvalTraceBesideFiveHundred(benchmark::State& state) {
    LocalSQLiteStore store(traceHistory().path);
    int saved = 0;
    for (auto _ : state) store.saveEvalTrace(finishedTrace(baseTime + hours(100) + minutes(++saved)));
}
BENCHMARK(BM_SaveEvalTraceBesideFiveHundred)->Unit(benchmark::kMillisecond);

// The state hub's trace count at each save, beside reading every trace.
void BM_CountEvalTraces(benchmark::State& state) {
    LocalSQLiteStore store(traceHistory().path);
    for (auto _ : state) benchmark::DoNotOptimize(store.countEvalTraces());
}
BENCHMARK(BM_CountEvalTraces)->Unit(benchmark::kMicrosecond);

void BM_FetchEvalTraces(benchmark::State& state) {
    LocalSQLiteStore store(traceHistory().path);
    for (auto _ : state) benchmark::DoNotOptimize(store.fetchEvalTraces());
}
BENCHMARK(BM_FetchEvalTraces)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A run that finishes when the store already holds 500 finished runs: the oldest goes, with its
// evaluation and its 200 events. Runs last, as it thins out the events of the shared database.
void BM_SaveFinishedRunRemovingTheOldest(benchmark::State& state) {
    auto& data = project();
    LocalSQLiteStore store(data.path);
    int saved = 0;
    for (auto _ : state) {
        store.saveExecutionRun(executionRun(data.task.id, TraceStatus::succeeded, baseTime + hours(1000 + ++saved)));
    }
}
BENCHMARK(BM_SaveFinishedRunRemovingTheOldest)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
