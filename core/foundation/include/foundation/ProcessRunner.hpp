// Runs outside commands as child processes: explicit argument vectors, bounded output, escalating time-out.
#pragma once

#include "foundation/ProcessRunning.hpp"

#include <chrono>
#include <cstddef>

namespace tolvarine {

/// Keeps no state between calls; any number of runs may proceed at once from different threads.
///
/// A run starts the child in a process group of its own, gives it only its three standard streams, reads
/// both output pipes continuously (past the cap too, so the child never stalls on a full pipe) and writes
/// the standard input without blocking, all from the calling thread. At the time-out, or at once when the
/// caller's stop token is requested, the child's group gets SIGTERM, then SIGKILL 0.25 s later (when the
/// output pipes are also closed, even if a descendant still holds them) and 0.25 s after that the run
/// returns whatever was collected; a stopped run returns as soon as the child and its pipes have ended.
class ProcessRunner final : public ProcessRunning {
public:
    /// Standard input above this many bytes is refused before anything starts.
    static constexpr std::size_t standardInputLimit = 256'000;

    /// The pause between the escalation's steps (SIGTERM, SIGKILL, giving up).
    static constexpr std::chrono::milliseconds defaultEscalationDelay{250};

    ProcessRunner() = default;
    /// A longer pause for tests that check which step ended the child on a machine too busy to schedule
    /// it within the usual one.
    explicit ProcessRunner(std::chrono::milliseconds escalationDelay) : m_escalationDelay(escalationDelay) {}

    using ProcessRunning::run;

    /// Throws std::system_error when the child cannot be started (missing or non-executable program,
    /// missing working directory, no more processes or file descriptors); its what() carries the
    /// system's error text. Callers that record command evidence report such a failure as exit code 127.
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override;

private:
    std::chrono::milliseconds m_escalationDelay = defaultEscalationDelay;
};

}  // namespace tolvarine
