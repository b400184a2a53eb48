// The process runner's cost: starting and reaping /bin/true against a bare posix_spawn and waitpid (also
// from a process holding 512 MB: each child's guard shares the application's memory rather than copying its
// page tables, so a start should cost no more in a large process), and its throughput draining a child that
// writes far past the output cap against a plain pipe read. Children run outside this process, so times are
// wall-clock times.
#include "foundation/ProcessRunner.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Memory written once and held while the measure runs, as a large application holds its heap.
std::vector<char> residentMegabytes(std::int64_t megabytes) {
    return std::vector<char>(static_cast<std::size_t>(megabytes) * 1024 * 1024, 1);
}

void BarePosixSpawnTrue(benchmark::State& state) {
    const auto held = residentMegabytes(state.range(0));
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BarePosixSpawnTrue)->Arg(0)->Arg(512)->ArgName("heldMB")->Unit(benchmark::kMicrosecond)->UseRealTime();

void ProcessRunnerTrue(benchmark::State& state) {
    const auto held = residentMegabytes(state.range(0));
    tolvarine::ProcessRunner runner;
    for (auto _ : state) {
        auto result = runner.run("/bin/true", {});
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(ProcessRunnerTrue)->Arg(0)->Arg(512)->ArgName("heldMB")->Unit(benchmark::kMicrosecond)->UseRealTime();

void ProcessRunnerTrueWithInputAndTimeOut(benchmark::State& state) {
    tolvarine::ProcessRunner runner;
    tolvarine::ProcessRunOptions options;
    options.timeoutSeconds = 30;
    options.standardInput = "";
    for (auto _ : state) {
        auto result = runner.run("/bin/true", {}, std::nullopt, options);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(ProcessRunnerTrueWithInputAndTimeOut)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A child writing 64 MB to stdout, kept to the default 24,000-byte cap: the rest is read and dropped.
void ProcessRunnerDrain64MB(benchmark::State& state) {
    constexpr std::int64_t bytes = 64LL * 1024 * 1024;
    tolvarine::ProcessRunner runner;
    const std::vector<std::string> arguments = {"-c", std::to_string(bytes), "/dev/zero"};
    for (auto _ : state) {
        auto result = runner.run("/usr/bin/head", arguments);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(ProcessRunnerDrain64MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same child read through a plain pipe in 64 KiB reads: the ceiling the drain is measured against.
void BarePipeDrain64MB(benchmark::State& state) {
    constexpr std::int64_t bytes = 64LL * 1024 * 1024;
    const std::string command = "exec /usr/bin/head -c " + std::to_string(bytes) + " /dev/zero";
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        std::size_t total = 0;
        while (const auto count = std::fread(buffer.data(), 1, buffer.size(), pipe)) total += count;
        pclose(pipe);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BarePipeDrain64MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
