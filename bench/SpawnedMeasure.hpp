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

/// The runs of one measure.
struct Series {
    std::vector<Measure> runs;

    double minimumSeconds() const {
        double least = runs.front().seconds;
        for (const auto& run : runs) least = std::min(least, run.seconds);
        return least;
    }
    double medianSeconds() const {
        std::vector<double> seconds;
        for (const auto& run : runs) seconds.push_back(run.seconds);
        return median(seconds);
    }
    double medianMegabytes() const {
        std::vector<double> memory;
        for (const auto& run : runs) memory.push_back(run.peakMegabytes);
        return median(memory);
    }
};

inline Series repeated(int runs, const std::function<Measure()>& measure) {
    Series series;
    for (int run = 0; run < runs; ++run) series.runs.push_back(measure());
    return series;
}

/// A reference and our measure run in turn (reference, ours, reference, ours, ...), so that a machine
/// whose speed drifts slows both alike; `before` runs ahead of each pair.
struct Comparison {
    Series reference;
    Series ours;
};

inline Comparison alternated(int runs, const std::function<Measure()>& reference, const std::function<Measure()>& ours,
                             const std::function<void(int)>& before = {}) {
    Comparison comparison;
    for (int run = 0; run < runs; ++run) {
        if (before) before(run);
        comparison.reference.runs.push_back(reference());
        comparison.ours.runs.push_back(ours());
    }
    return comparison;
}

inline void printSeries(const std::string& name, const Series& series) {
    std::printf("  %-44s %8.3f s %8.3f s %9.1f MB\n", name.c_str(), series.minimumSeconds(), series.medianSeconds(),
                series.medianMegabytes());
}

/// Both measures' minimum and median wall time and median peak memory, then the ratio of ours to the
/// reference pair by pair, its minimum and median.
inline void printComparison(const std::string& referenceName, const std::string& name, const Comparison& comparison) {
    printSeries(referenceName, comparison.reference);
    printSeries(name, comparison.ours);
    std::vector<double> ratios;
    for (std::size_t run = 0; run < comparison.ours.runs.size(); ++run) {
        ratios.push_back(comparison.ours.runs[run].seconds / comparison.reference.runs[run].seconds);
    }
    std::printf("  %-44s %7.2fx   %7.2fx  %8.2fx memory\n", "  ratio (min, median)",
                *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                comparison.ours.medianMegabytes() / comparison.reference.medianMegabytes());
}

/// The column heads of printSeries and printComparison.
inline void printHeads(const std::string& title) {
    std::printf("%-46s %10s %10s %12s\n", title.c_str(), "min", "median", "peak memory");
}

/// A file the benchmark changes and puts back; a missing one ends the benchmark, since the change would
/// otherwise measure nothing.
inline std::string requiredFileText(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "The file the benchmark changes, %s, does not exist: run scripts/setup again.\n",
                     path.c_str());
        std::exit(1);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::string text;
    char buffer[65536];
    for (std::size_t count; file != nullptr && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, count);
    }
    if (file != nullptr) std::fclose(file);
    return text;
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
