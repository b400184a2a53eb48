// What a caller asks of one child-process run: a time-out, an output cap and an optional standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct ProcessRunOptions {
    static constexpr std::int64_t defaultOutputLimit = 24'000;

    /// Seconds from launch after which the child is stopped; absent, +infinity or a value too large to
    /// represent means no time-out; NaN and negative values count as 0.
    std::optional<double> timeoutSeconds;
    /// Bytes kept of each output stream (stdout and stderr separately); below 0 counts as 0.
    std::int64_t outputLimit = defaultOutputLimit;
    /// Bytes (not necessarily UTF-8) written to the child's standard input. Absent: the child reads
    /// /dev/null. Present, even empty: a pipe that is closed once everything was written.
    std::optional<std::string> standardInput;

    friend bool operator==(const ProcessRunOptions&, const ProcessRunOptions&) = default;
};

}  // namespace tolvarine
