// Runs outside commands as child processes: explicit argument vectors, bounded output, escalating time-out.
#pragma once

#include "foundation/ProcessRunning.hpp"

#include <cstddef>

namespace tolvarine {

/// Keeps no state between calls; any number of runs may proceed at once from different threads.
///
/// A run starts the child with posix_spawn, gives it only its three standard streams, reads both output
/// pipes continuously (past the cap too, so the child never stalls on a full pipe) and writes the
/// standard input without blocking, all from the calling thread. With a time-out, the child gets SIGTERM
/// at the deadline, SIGKILL 0.25 s later (when the output pipes are also closed, even if a descendant
/// still holds them) and 0.25 s after that the run returns whatever was collected.
class ProcessRunner final : public ProcessRunning {
public:
    /// Standard input above this many bytes is refused before anything starts.
    static constexpr std::size_t standardInputLimit = 256'000;

    using ProcessRunning::run;

    /// Throws std::system_error when the child cannot be started (missing or non-executable program,
    /// missing working directory, no more processes or file descriptors); its what() carries the
    /// system's error text. Callers that record command evidence report such a failure as exit code 127.
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options) override;
};

}  // namespace tolvarine
