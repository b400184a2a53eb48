// The one interface through which the core runs an outside command to completion, so that services can
// be given a table of canned answers instead of real children.
#pragma once

#include "foundation/ProcessResult.hpp"
#include "foundation/ProcessRunOptions.hpp"

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvarine {

class ProcessRunning {
public:
    /// The largest single argument Linux passes to a new program, its terminating NUL included: an
    /// argument of this many bytes or more makes the launch fail.
    static constexpr std::size_t maximumArgumentBytes = 131'072;

    virtual ~ProcessRunning() = default;

    /// Starts `executable` (a path, used as given: never looked up, never passed through a shell) with
    /// exactly `arguments`, in `workingDirectory` when one is given, and waits for it. Whatever the child
    /// does once started (a non-zero exit, a signal, a time-out, a stop) is reported in the result.
    /// Requesting `stop` ends the child (and everything it started) the way a time-out does, at once,
    /// and the run returns with `cancelled` set; a run asked to stop before it starts launches nothing
    /// and returns `cancelled` with exit code -1 and no output. Throws TolvarineError::commandFailed when the standard
    /// input is over its bound, and std::system_error (with the system's error text) when the child
    /// cannot be started.
    virtual ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                              const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                              std::stop_token stop) = 0;

    /// A run that cannot be stopped before its time-out.
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options) {
        return run(executable, arguments, workingDirectory, options, std::stop_token());
    }

    /// No time-out, the default output cap and no standard input.
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory = std::nullopt) {
        return run(executable, arguments, workingDirectory, ProcessRunOptions{});
    }

protected:
    ProcessRunning() = default;
    ProcessRunning(const ProcessRunning&) = default;
    ProcessRunning& operator=(const ProcessRunning&) = default;
};

}  // namespace tolvarine
