// What the panel benchmarks share: GUI-thread steps timed one by one and reported as their median and worst
// beside the limit they must keep.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace tolvarine::bench {

using SteadyClock = std::chrono::steady_clock;

inline double milliseconds(SteadyClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// One line: the name, the median and the worst of the samples, the limit and the number of runs.
inline void report(const char* name, std::vector<double> samples, double limit) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-62s median %8.3f ms  worst %8.3f ms  (limit %.0f ms, %zu runs)\n", name, samples[samples.size() / 2],
                samples.back(), limit, samples.size());
}

}  // namespace tolvarine::bench
