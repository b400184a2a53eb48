// What one child-process run produced: its command, kept output, exit status and whether it timed out or
// was stopped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

// The fields `stdout` and `stderr` share their names with the C library's stream macros; glibc defines
// those macros as themselves, so the member names survive <cstdio>.
struct ProcessResult {
    /// Appended to a kept output stream when bytes past the cap arrived.
    static constexpr std::string_view truncatedMarker = "\n[output truncated]";
    /// Appended to a kept output stream when its pipe was closed before its end was read.
    static constexpr std::string_view forcedClosedMarker = "\n[output drain forced closed]";

    /// The executable exactly as the caller gave it, followed by the arguments.
    std::vector<std::string> command;
    /// The kept standard output as UTF-8 (invalid bytes become U+FFFD), followed by `truncatedMarker`
    /// when bytes past the cap arrived and `forcedClosedMarker` when the stream was closed before its
    /// end was read.
    std::string stdout;
    /// The kept standard error, likewise.
    std::string stderr;
    /// The exit status; for a child ended by a signal, the signal number; -1 when the child was still
    /// running when the result was made.
    std::int32_t exitCode = 0;
    /// True once the time-out fired for this run, whatever the child did afterwards.
    bool timedOut = false;
    /// True when the caller stopped the run before the child ended by itself, whatever the child did
    /// afterwards: a child that exits 0 on being stopped did not finish its work.
    bool cancelled = false;

    /// Exit status 0, no time-out and not stopped by the caller.
    bool succeeded() const { return exitCode == 0 && !timedOut && !cancelled; }

    friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

}  // namespace tolvarine
