// Building and signing the envelope of a large task's snapshot, and folding 500 structured traces into JSON
// lines (and deciding which of them retention keeps, and saving one more into a store that holds 500).
#include "store/LocalSQLiteStore.hpp"
#include "sync/CloudSyncRecordEnvelope.hpp"
#include "sync/CloudSyncRequestSigner.hpp"
#include "sync/GovernedCloudSyncClient.hpp"
#include "traces/StructuredTraceRecorder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tolvarine;

// A task whose records are as large as a long-running task's get: a 64 KiB title, a verification of 2,000
// commands whose git status lists 10,000 changed files, and long documentation and version texts.
struct LargeTask {
    // These four records are the four arguments makeSnapshot takes, in this order, so a field
    // filled here can add to the payload that is signed.
    TaskRun task;
    VerificationReport verification;
    ChiefDecisionLedger ledger;
    RunControlSnapshot runControl;
};

LargeTask largeTask() {
    LargeTask large;
    large.task.id = Uuid::random();
    large.task.taskType = TaskType::implementation;
    large.task.state = TaskRunState::verification;
    // The title grows by whole pieces of 20 to 23 bytes, so the loop ends just past the bound:
    // after 2,898 pieces, at 65,544 bytes.
    for (int i = 0; large.task.title.size() < 64 * 1024; ++i)
        large.task.title += "Refactor module " + std::to_string(i) + " / ";
    large.task.updatedAt = currentDate();
    // Only the count is set: the 2,000 commands keep their default values, as do the gates and
    // attention items below.
    large.verification.commands.resize(2'000);
    large.verification.docsStatus = std::string(4'000, 'd');
    large.verification.versionStatus = std::string(4'000, 'v');
    large.verification.gitStatus = "## feature/sync";
    // Each file adds 18 bytes and its digits, which brings the status to 218,905 bytes and makes
    // it the largest text in the task.
    for (int i = 0; i < 10'000; ++i) large.verification.gitStatus += "\n M src/module" + std::to_string(i) + ".cpp";
    large.verification.createdAt = currentDate();
    large.ledger.approvalGates.resize(200);
    large.ledger.createdAt = currentDate();
    large.runControl.attentionItems.resize(500);
    return large;
}

// The task is built once, outside the timed loop. Each round then pays for the snapshot, the
// envelope, its body and the signature together.
void BM_SnapshotEnvelopeAndSignature(benchmark::State& state) {
    const auto large = largeTask();
    const CloudSyncRequestSigner signer;
    for (auto _ : state) {
        CloudSyncRecordEnvelope envelope;
        envelope.id = "0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6";
        envelope.projectPathHash = std::string(64, 'a');
        envelope.payload =
            GovernedCloudSyncClient::makeSnapshot(large.task, large.verification, large.ledger, large.runControl);
        envelope.clientVersion = "v0.37.8";
        // The body is taken only after the last field is set, because these are the bytes handed
        // to the signer; a field set later would be left out of them.
        const auto body = envelope.body();
        auto headers =
            signer.headers("PUT", "/api/sync/records/" + envelope.id, "1700000000", body, "proj-1", "secret");
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(BM_SnapshotEnvelopeAndSignature)->Unit(benchmark::kMillisecond);

// The signer alone, on a fixed body of 1,048,576 bytes, so its share of the envelope benchmark's
// time can be told apart.
void BM_SignOneMebibyteBody(benchmark::State& state) {
    const std::string body(1 << 20, 'x');
    const CloudSyncRequestSigner signer;
    for (auto _ : state) {
        auto headers = signer.headers("PUT", "/api/sync/records/id", "1700000000", body, "proj-1", "secret");
        benchmark::DoNotOptimize(headers);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_SignOneMebibyteBody)->Unit(benchmark::kMicrosecond);

// 500 traces of a multi-agent run each: eight spans with routes and branches as attributes, half failed.
std::vector<StructuredTrace> fiveHundredTraces() {
    // Each call draws new random ids, so the results of two calls can be joined without one trace
    // appearing twice.
    const StructuredTraceRecorder recorder;
    std::vector<StructuredTrace> traces;
    const auto start = currentDate();
    for (int i = 0; i < 500; ++i) {
        StructuredTrace parts;
        parts.id = Uuid::random();
        parts.taskID = Uuid::random();
        for (int s = 0; s < 8; ++s) {
            // Failures alternate by trace and span: trace 0 fails spans 0, 2, 4 and 6, trace 1
            // fails 1, 3, 5 and 7, so each trace has four failed spans.
            const bool failed = (i + s) % 2 == 0;
            parts.spans.push_back(recorder.completedSpan(
                Uuid::random(), std::nullopt, TraceOperation::modelTurn, "slice " + std::to_string(s) + " of run",
                failed ? TraceStatus::failed : TraceStatus::succeeded, start, start + std::chrono::seconds{s},
                std::nullopt, TokenUsage::make(MetricAvailability::providerReported, 1200, 300, 800, 64),
                CostObservation::unavailable(),
                failed ? std::optional(StructuredFailure::make("E" + std::to_string(s), "tool", "command failed"))
                       : std::nullopt,
                {{"role", "implementer"}, {"route", "codex"}, {"branch", "feature/slice-" + std::to_string(s)}}));
        }
        // The times step by a second, from the call's own start to 499 seconds after it, which
        // gives the traces of one call distinct times.
        traces.push_back(StructuredTrace::make(std::move(parts), "Implement slice " + std::to_string(i), std::nullopt,
                                               start + std::chrono::seconds{i}));
    }
    return traces;
}

void BM_JsonLinesOf500Traces(benchmark::State& state) {
    const auto traces = fiveHundredTraces();
    const StructuredTraceRecorder recorder;
    // Overwritten in each round, not summed, so the counter shows the size of one output however
    // many rounds run.
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto lines = recorder.jsonLines(traces);
        bytes = lines.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonLinesOf500Traces)->Unit(benchmark::kMillisecond);

void BM_RetainedOf600Traces(benchmark::State& state) {
    auto traces = fiveHundredTraces();
    const auto more = fiveHundredTraces();
    // The 100 added traces start again near the first call's start time, so the 600 are not in
    // time order.
    traces.insert(traces.end(), more.begin(), more.begin() + 100);
    const StructuredTraceRecorder recorder;
    for (auto _ : state) {
        auto kept = recorder.retained(traces);
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_RetainedOf600Traces)->Unit(benchmark::kMillisecond);

// One save into a store that already holds 500 finished traces: the write, then retention reading and
// decoding all of them and deleting the oldest.
void BM_SaveEvalTraceBesideFiveHundred(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("tolvarine-trace-bench-" + Uuid::random().text());
    {
        // The inner block closes the store before its folder is removed below.
        LocalSQLiteStore store((folder / "tolvarine.sqlite").string());
        // Filling the store happens before the timed loop, so only the saves on top of it are
        // measured.
        for (const auto& trace : fiveHundredTraces()) store.saveEvalTrace(trace);
        auto next = fiveHundredTraces();
        std::size_t index = 0;
        for (auto _ : state) {
            // The index wraps, so round 501 takes the first trace again; the fresh id below keeps
            // it from being the same record twice.
            auto trace = next[index++ % next.size()];
            trace.id = Uuid::random();
            // An hour ahead is later than any stored trace's 499 seconds at most, so the trace
            // being saved is not itself the oldest.
            trace.completedAt = currentDate() + std::chrono::hours{1};
            store.saveEvalTrace(trace);
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveEvalTraceBesideFiveHundred)->Unit(benchmark::kMillisecond);

}  // namespace
