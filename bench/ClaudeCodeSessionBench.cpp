// Throughput and memory of a streamed Claude Code turn on a large output: the whole runner (lines, JSON,
// parsing, events) on a fake program that reads the prompt and then writes the stream, with a consumer
// that only counts the events and one that folds them into the session transcript, as the workbench
// does. The reference is the same file drained raw from `cat` through a pipe. The stream holds text
// deltas in the program's own line format, with a tool use (its start, input pieces and whole message)
// every 50 lines. "max_rss_MB" is the process's peak so far: run one benchmark at a time
// (--benchmark_filter) to read it for that one.
#include "claude/ClaudeCodeSessionRunner.hpp"
#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "foundation/ProcessRunner.hpp"

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tolvarine;

constexpr std::int64_t streamBytes = 256LL * 1024 * 1024;
constexpr const char* sessionID = "ea87ef8f-2890-4761-8b0c-464de5cc5ee8";

struct Fixture {
    std::filesystem::path folder;
    std::filesystem::path stream;
    std::filesystem::path fakeClaude;
    std::int64_t bytes = 0;

    Fixture() {
        char pattern[] = "/tmp/tolvarine-claude-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        stream = folder / "stream.jsonl";
        std::ofstream out(stream, std::ios::binary);
        const std::string tail = std::string(R"(,"session_id":")") + sessionID +
                                 R"(","parent_tool_use_id":null,"uuid":"259293df-c0c3-4b88-bb63-c7421b1dc1e1"})"
                                 "\n";
        const std::string delta =
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Reading the failing test and the module it covers. "}})" +
            tail;
        const std::string toolStart =
            R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"Bash","input":{}}})" +
            tail;
        const std::string toolInput =
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"command\":\"cargo test --workspace\"}"}})" +
            tail;
        const std::string toolMessage =
            R"({"type":"assistant","message":{"id":"msg_1","type":"message","role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"cargo test --workspace","description":"Run the tests"}}],"usage":{"input_tokens":100,"cache_read_input_tokens":40,"output_tokens":7}})" +
            tail;
        out << R"({"type":"system","subtype":"init","cwd":"/work/project","session_id":")" << sessionID
            << R"(","tools":["Bash","Edit","Read"],"model":"claude-sonnet","permissionMode":"default"})"
               "\n";
        for (std::int64_t line = 0; bytes < streamBytes; ++line) {
            const auto phase = line % 50;
            const std::string& text = phase == 0   ? toolStart
                                      : phase == 1 ? toolInput
                                      : phase == 2 ? toolMessage
                                                   : delta;
            out << text;
            bytes += static_cast<std::int64_t>(text.size());
        }
        out << R"({"type":"result","subtype":"success","is_error":false,"duration_ms":183400,"result":"Done.","session_id":")"
            << sessionID
            << R"(","total_cost_usd":1.25,"usage":{"input_tokens":200,"cache_read_input_tokens":80,"output_tokens":14}})"
               "\n";
        out.close();

        fakeClaude = folder / "claude";
        std::ofstream script(fakeClaude);
        script << "#!/bin/sh\ncat >/dev/null\nexec cat '" << stream.string() << "'\n";
        script.close();
        ::chmod(fakeClaude.c_str(), 0755);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

ClaudeCodeSessionRunner makeRunner() {
    return ClaudeCodeSessionRunner(ClaudeCodeAdapter(fixture().fakeClaude.string(), std::make_shared<ProcessRunner>(),
                                                     ClaudeCodeExecutableResolver({}, std::vector<std::string>{})));
}

ClaudeCodeSessionRequest request() {
    ClaudeCodeSessionRequest made;
    made.prompt = "Fix the failing test.";
    made.cwd = fixture().folder;
    made.model = "claude-sonnet";
    return made;
}

void CatDrainedRaw(benchmark::State& state) {
    bench::catDrainedRaw(state, fixture().stream, fixture().bytes);
}
BENCHMARK(CatDrainedRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void RunnerTurn(benchmark::State& state) {
    auto runner = makeRunner();
    std::int64_t events = 0;
    for (auto _ : state) {
        auto stream = runner.stream(request());
        while (auto event = stream.next()) ++events;
    }
    state.SetBytesProcessed(state.iterations() * fixture().bytes);
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["max_rss_MB"] = bench::peakResidentMegabytes();
}
BENCHMARK(RunnerTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The consumer folds every event into the session's transcript: slower than the program writes, so the
// program is held back rather than buffered, and the transcript's own limits bound what it keeps.
void RunnerFoldingConsumer(benchmark::State& state) {
    auto runner = makeRunner();
    for (auto _ : state) {
        ClaudeCodeSessionTranscript transcript(Uuid::random(), Uuid::random(), fixture().folder.string(), std::nullopt,
                                               ClaudeCodePermissionMode::manual, ClaudeCodeSessionStatus::running, {},
                                               0, std::nullopt, std::nullopt, std::nullopt, currentDate(),
                                               currentDate(), std::nullopt, std::nullopt);
        TranscriptTally tally;
        auto stream = runner.stream(request());
        while (auto event = stream.next()) transcript.apply(*event, tally);
        benchmark::DoNotOptimize(transcript.entries.data());
    }
    state.SetBytesProcessed(state.iterations() * fixture().bytes);
    state.counters["max_rss_MB"] = bench::peakResidentMegabytes();
}
BENCHMARK(RunnerFoldingConsumer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
