// What the benchmarks that run each measure in a process of their own share: the wall time and peak
// memory of a child process, medians of several runs, the printed line with its ratio to a reference,
// and where the benchmark tree of more than 10,000 files lives.
#pragma once

#include "foundation/Paths.hpp"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace tolvarine::bench {

struct Measure {
    double seconds = 0;
    double peakMegabytes = 0;
};

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Runs a program to its end and measures its wall time and peak resident memory (for a shell, that of
/// the largest process of its pipeline). A run that fails ends the benchmark.
inline Measure spawned(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child writes to the same output: what this process printed comes first.
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "could not start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measured run failed: %s\n", arguments.back().c_str());
        std::exit(1);
    }
    return {elapsed, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

/// A shell command line run in `folder`, its output discarded.
inline Measure command(const std::string& folder, const std::string& line) {
    return spawned({"/bin/sh", "-c", "cd '" + folder + "' && " + line + " >/dev/null"});
}

inline Measure medianOf(int runs, const std::function<Measure()>& measure) {
    std::vector<double> seconds;
    std::vector<double> memory;
    for (int run = 0; run < runs; ++run) {
        const auto result = measure();
        seconds.push_back(result.seconds);
        memory.push_back(result.peakMegabytes);
    }
    return {median(seconds), median(memory)};
}

inline void print(const std::string& name, const Measure& measure, const Measure* reference = nullptr) {
    std::printf("  %-44s %9.3f s %9.1f MB", name.c_str(), measure.seconds, measure.peakMegabytes);
    if (reference != nullptr && reference->seconds > 0) {
        std::printf("   %6.2fx time  %6.2fx memory", measure.seconds / reference->seconds,
                    measure.peakMegabytes / reference->peakMegabytes);
    }
    std::printf("\n");
}

inline double megabytes(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

/// $TOLVARINE_INDEX_BENCH_TREE, else index-bench-tree in the tools folder ($TOLVARINE_TOOLS_DIR, else
/// ~/.cache/tolvarine-tools), which scripts/setup makes.
inline std::string defaultBenchmarkTree() {
    if (const char* tree = std::getenv("TOLVARINE_INDEX_BENCH_TREE")) return tree;
    const char* tools = std::getenv("TOLVARINE_TOOLS_DIR");
    const std::string folder = tools != nullptr ? tools : homeDirectory() + "/.cache/tolvarine-tools";
    return folder + "/index-bench-tree";
}

}  // namespace tolvarine::bench
