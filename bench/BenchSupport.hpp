// What the stream benchmarks share: the process's peak memory and the raw-pipe reference.
#pragma once

#include "foundation/ProcessRunner.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>

namespace tolvarine::bench {

/// The process's peak resident memory so far, in MB.
inline double peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// The reference for reading a stream: `file` drained raw from `cat` through a pipe, nothing kept.
inline void catDrainedRaw(benchmark::State& state, const std::filesystem::path& file, std::int64_t bytes) {
    ProcessRunner runner;
    ProcessRunOptions options;
    options.outputLimit = 0;
    for (auto _ : state) {
        auto result = runner.run("/bin/cat", {file.string()}, std::nullopt, options);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace tolvarine::bench
