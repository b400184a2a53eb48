// The slice executor's own cost: a plan of 24 slices in 6 waves of 4, each a read-only model task on a
// fake Codex program that answers at once, against running the very same command lines directly through
// the process runner in the same waves (4 at a time, one wave after another). The difference, divided by
// 24, is what the executor adds per slice: work items and handoff prompts, the dispatch, the evidence
// with its prompt masking and redaction, the bookkeeping and the report. Children run outside this
// process, so times are wall-clock times.
#include "claude/ClaudeCodeExecutableResolver.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "foundation/EnvironmentSecretResolver.hpp"
#include "foundation/ProcessRunner.hpp"
#include "models/CurlOpenAICompatibleTransport.hpp"
#include "slices/SliceRunExecutor.hpp"

#include "RecordingProcessRunner.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvarine;

constexpr int sliceWaves = 6;
constexpr int slicesPerWave = 4;

// Answers every command at once, as the fake agent would, without starting a process: what is left of a
// run on it is the executor's own work.
class InstantAgentRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>&, const ProcessRunOptions&, std::stop_token) override {
        ProcessResult result;
        result.command.push_back(executable);
        result.command.insert(result.command.end(), arguments.begin(), arguments.end());
        result.stdout = "Done.\n";
        result.stderr = "OpenAI Codex v0-bench\n--------\nworkdir: " + arguments.at(3) + "\n--------\n";
        return result;
    }
};

// A scratch project that Codex accepts (a ".git" folder holding HEAD) and an agent that answers at once
// in the program's format: its header on standard error, the last message on standard output.
struct SliceBenchFixture {
    std::filesystem::path folder;
    std::filesystem::path project;
    std::filesystem::path codex;
    MultiAgentCodingPlan plan;
    std::map<Uuid, PlannedTask> tasks;
    std::map<Uuid, ResolvedModelBinding> bindings;

    SliceBenchFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvarine-slice-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        project = folder / "project";
        std::filesystem::create_directories(project / ".git");
        std::ofstream(project / ".git" / "HEAD") << "ref: refs/heads/main\n";
        codex = folder / "codex";
        std::ofstream(codex) << "#!/bin/sh\n"
                                "printf 'OpenAI Codex v0-bench\\n--------\\nworkdir: %s\\n--------\\n' \"$3\" >&2\n"
                                "echo 'Done.'\n";
        std::filesystem::permissions(codex, std::filesystem::perms::owner_all);

        plan.id = Uuid::random();
        plan.taskID = Uuid::random();
        plan.strategy = "contract-first parallel coding plan";
        plan.maxParallelism = slicesPerWave;
        for (int wave = 0; wave < sliceWaves; ++wave) {
            for (int lane = 0; lane < slicesPerWave; ++lane) {
                CodingAgentSlice slice;
                slice.id = Uuid::random();
                slice.title = "Slice " + std::to_string(wave) + "." + std::to_string(lane);
                slice.role = AgentRole::reviewer;
                slice.kind = CodingSliceKind::tests;
                slice.prompt = "Review lane " + std::to_string(lane) + " of wave " + std::to_string(wave) + ".";
                slice.ownedPaths = {"src/lane" + std::to_string(lane) + "/"};
                slice.acceptance = {"The lane's tests pass.", "No unrelated change."};
                if (wave > 0) slice.dependsOn = {"Slice " + std::to_string(wave - 1) + "." + std::to_string(lane)};
                PlannedTask task;
                task.id = slice.id;
                task.title = slice.title;
                task.kind = PlannedTaskKind::review;
                task.owner = AgentRole::reviewer;
                tasks.emplace(slice.id, task);
                ModelTarget target;
                target.id = "builtin:codexAppServer:runtime-default:reviewer";
                target.backend = ModelExecutionBackend::codexAppServer;
                target.modelID = "runtime-default";
                bindings.emplace(slice.id,
                                 ResolvedModelBinding::make(AgentRole::reviewer, ModelBindingSource::automatic,
                                                            ModelBindingState::ready, ModelTarget::make(target)));
                plan.slices.push_back(std::move(slice));
            }
        }
    }

    ~SliceBenchFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    SliceRunExecutor executor() const { return executorOver(std::make_shared<ProcessRunner>()); }

    SliceRunExecutor executorOver(std::shared_ptr<ProcessRunning> commands) const {
        static const SystemClock clock;
        const CodexExecutableResolver noLookup({}, std::vector<std::string>{});
        return SliceRunExecutor(
            commands, DelegatedCodexAdapter(codex.string(), folder / "codex-home", commands, noLookup, clock),
            ClaudeCodeAdapter("/nonexistent/claude", commands,
                              ClaudeCodeExecutableResolver({}, std::vector<std::string>{})),
            OpenAICompatibleClient{std::make_shared<CurlOpenAICompatibleTransport>(),
                                   std::make_shared<EnvironmentSecretResolver>(std::map<std::string, std::string>{})},
            DocsGovernanceChecker(), MultiAgentCodingPlanner());
    }
};

SliceBenchFixture& sliceFixture() {
    static SliceBenchFixture fixture;
    return fixture;
}

void SliceRunExecutorPlan24Slices6Waves(benchmark::State& state) {
    auto& fixture = sliceFixture();
    const auto executor = fixture.executor();
    const SliceExecutionOptions options{true, true, 60};
    for (auto _ : state) {
        auto report = executor.run(fixture.plan, {}, fixture.project, fixture.tasks, fixture.bindings, options);
        if (!report.succeeded() || report.waves.size() != sliceWaves) {
            state.SkipWithError("the slice run did not succeed in six waves");
            break;
        }
        benchmark::DoNotOptimize(report);
    }
    state.counters["slices"] = sliceWaves * slicesPerWave;
}
BENCHMARK(SliceRunExecutorPlan24Slices6Waves)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same 24 command lines the executor ran, straight through the runner, four at a time per wave.
void SameCommandsDirectlyIn6Waves(benchmark::State& state) {
    auto& fixture = sliceFixture();
    // The command lines of one slice run, noted outside the measurement.
    const auto recorder = std::make_shared<test::RecordingProcessRunner>();
    fixture.executorOver(recorder).run(fixture.plan, {}, fixture.project, fixture.tasks, fixture.bindings,
                                       SliceExecutionOptions{true, true, 60});
    const auto calls = recorder->calls();
    if (calls.size() != static_cast<std::size_t>(sliceWaves * slicesPerWave)) {
        state.SkipWithError("the slice run did not run one command per slice");
        return;
    }
    ProcessRunner runner;
    for (auto _ : state) {
        for (int wave = 0; wave < sliceWaves; ++wave) {
            std::vector<std::jthread> lanes;
            for (int lane = 0; lane < slicesPerWave; ++lane) {
                const auto& call = calls[static_cast<std::size_t>(wave * slicesPerWave + lane)];
                lanes.emplace_back([&runner, &call] {
                    auto result = runner.run(call.executable, call.arguments, call.workingDirectory, call.options);
                    benchmark::DoNotOptimize(result);
                });
            }
        }
    }
    state.counters["slices"] = sliceWaves * slicesPerWave;
}
BENCHMARK(SameCommandsDirectlyIn6Waves)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The executor's own work alone: the same plan on a runner that answers without a process.
void SliceRunExecutorPlan24SlicesWithoutProcesses(benchmark::State& state) {
    auto& fixture = sliceFixture();
    const auto executor = fixture.executorOver(std::make_shared<InstantAgentRunner>());
    const SliceExecutionOptions options{true, true, 60};
    for (auto _ : state) {
        auto report = executor.run(fixture.plan, {}, fixture.project, fixture.tasks, fixture.bindings, options);
        if (!report.succeeded()) {
            state.SkipWithError("the slice run did not succeed");
            break;
        }
        benchmark::DoNotOptimize(report);
    }
    state.counters["per_slice"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * sliceWaves * slicesPerWave,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SliceRunExecutorPlan24SlicesWithoutProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
