// Throughput and memory of a Codex app-server session on a large stream: the controller splitting a
// child's output into lines, and the whole runner (lines, JSON, classification, item parsing, events) on
// a fake agent that answers the handshake and then writes the stream, with a consumer that only counts
// the events and one that folds them into a transcript (slower than the agent). The references are the
// same file drained raw from `cat` through a pipe, and `jq -c .` over the file. The stream holds
// agent-message deltas with a command item every 50 lines. "max_rss_MB" is the process's peak so far:
// run one benchmark at a time (--benchmark_filter) to read it for that one.
#include "codex/CodexAppServerProcessController.hpp"
#include "codex/CodexAppServerRunner.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/ProcessRunner.hpp"
#include "governance/SandboxProfileResolver.hpp"

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tolvarine;

constexpr std::int64_t streamBytes = 256LL * 1024 * 1024;

struct Fixture {
    std::filesystem::path folder;
    std::filesystem::path stream;
    std::filesystem::path fakeCodex;
    std::int64_t bytes = 0;

    Fixture() {
        char pattern[] = "/tmp/tolvarine-codex-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        stream = folder / "stream.jsonl";
        std::ofstream out(stream, std::ios::binary);
        const std::string delta =
            R"({"method":"item/agentMessage/delta","params":{"delta":"Reading the failing test and the module it covers. ","itemId":"msg-1","threadId":"t"}})"
            "\n";
        const std::string started =
            R"({"method":"item/started","params":{"item":{"type":"commandExecution","id":"cmd-1","command":"cargo test --workspace -- --nocapture","cwd":"/work/project"}}})"
            "\n";
        const std::string completed =
            R"({"method":"item/completed","params":{"item":{"type":"commandExecution","id":"cmd-1","command":"cargo test --workspace -- --nocapture","status":"completed","exitCode":0,"durationMs":1834}}})"
            "\n";
        for (std::int64_t line = 0; bytes < streamBytes; ++line) {
            const std::string& text = line % 50 == 0 ? started : line % 50 == 1 ? completed : delta;
            out << text;
            bytes += static_cast<std::int64_t>(text.size());
        }
        out.close();

        fakeCodex = folder / "codex";
        std::ofstream script(fakeCodex);
        script << "#!/bin/sh\n"
                  "read -r line; echo '{\"id\":1,\"result\":{}}'\n"
                  "read -r line; read -r line; echo '{\"id\":2,\"result\":{\"thread\":{\"id\":\"t\"}}}'\n"
                  "read -r line; cat '"
               << stream.string()
               << "'\n"
                  "echo "
                  "'{\"method\":\"turn/completed\",\"params\":{\"turn\":{\"id\":\"turn\",\"status\":\"completed\"}}}'\n"
                  "exec cat >/dev/null\n";
        script.close();
        ::chmod(fakeCodex.c_str(), 0755);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

CodexRunRequest typedRequest() {
    const std::filesystem::path root = fixture().folder;
    CodexRunRequest request;
    request.prompt = "Fix the failing test.";
    request.cwd = root;
    request.sandboxPolicy = SandboxProfileResolver{}.resolve(TaskType::implementation, root, std::string(64, 'a'));
    request.envelope.promptFingerprint = PromptPrivacy::fingerprint(request.prompt);
    request.envelope.policyHash = request.sandboxPolicy.policyHash;
    request.envelope.contextFingerprint = std::string(64, 'c');
    request.envelope.sandboxFingerprint = request.sandboxPolicy.fingerprint();
    request.traceContext.traceparent = W3CTraceContext::makeTraceparent();
    return request;
}

void JqCompactReference(benchmark::State& state) {
    if (::access("/usr/bin/jq", X_OK) != 0) {
        state.SkipWithError("jq is not installed (scripts/setup installs it)");
        return;
    }
    ProcessRunner runner;
    const std::vector<std::string> arguments = {"-c",
                                                "exec /usr/bin/jq -c . '" + fixture().stream.string() + "' >/dev/null"};
    for (auto _ : state) {
        auto result = runner.run("/bin/sh", arguments);
        if (!result.succeeded()) state.SkipWithError("jq failed");
    }
    state.SetBytesProcessed(state.iterations() * fixture().bytes);
}
BENCHMARK(JqCompactReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void CatDrainedRaw(benchmark::State& state) {
    bench::catDrainedRaw(state, fixture().stream, fixture().bytes);
}
BENCHMARK(CatDrainedRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ControllerLines(benchmark::State& state) {
    std::int64_t lines = 0;
    for (auto _ : state) {
        auto controller = CodexAppServerProcessController::make();
        auto stream = controller->start("/bin/cat", {fixture().stream.string()}, "/");
        while (auto line = stream->next()) ++lines;
    }
    state.SetBytesProcessed(state.iterations() * fixture().bytes);
    state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}
BENCHMARK(ControllerLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void RunnerTypedTurn(benchmark::State& state) {
    const auto request = typedRequest();
    CodexAppServerRunner runner(fixture().fakeCodex.string());
    std::int64_t events = 0;
    for (auto _ : state) {
        auto stream = runner.stream(request);
        while (auto event = stream.next()) ++events;
    }
    state.SetBytesProcessed(state.iterations() * fixture().bytes);
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["max_rss_MB"] = bench::peakResidentMegabytes();
}
BENCHMARK(RunnerTypedTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The consumer folds every event into the session's transcript, as the workbench does: slower than the
// agent writes, so the agent is held back rather than buffered.
void RunnerFoldingConsumer(benchmark::State& state) {
    const auto request = typedRequest();
    CodexAppServerRunner runner(fixture().fakeCodex.string());
    for (auto _ : state) {
        auto transcript = CodexAppServerTranscript::newSession(Uuid::random(), SystemClock());
        TranscriptTally tally;
        auto stream = runner.stream(request);
        while (auto event = stream.next()) transcript.apply(*event, tally);
        benchmark::DoNotOptimize(transcript.entries.data());
    }
    state.SetBytesProcessed(state.iterations() * fixture().bytes);
    state.counters["max_rss_MB"] = bench::peakResidentMegabytes();
}
BENCHMARK(RunnerFoldingConsumer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
