// The one child process of one streamed Claude Code turn: the prompt on its input, its output as lines,
// a bounded tail of its standard error, and its stop.
#pragma once

#include "agentsession/AgentOutputLines.hpp"
#include "agentsession/AgentProcess.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// Used for exactly one turn (see AgentProcess for threads, memory bounds and how the child's group is
/// ended). `terminate` may be called from any thread.
class ClaudeCodeSessionProcessController {
public:
    static constexpr std::size_t outputLineLimit = AgentProcess::outputLineLimit;
    static constexpr std::chrono::milliseconds exitGrace = AgentProcess::exitGrace;
    /// Between SIGTERM and SIGKILL: the program keeps its session on disk as it goes, so it needs no
    /// time to save it.
    static constexpr std::chrono::milliseconds stopGrace{250};

    static std::shared_ptr<ClaudeCodeSessionProcessController> make();

    /// Launches the child with the three pipes, writes `standardInput` (when given) and one line feed to
    /// it, closes its input, and returns its standard output as non-empty UTF-8 lines (see
    /// AgentOutputLines). Nothing when `terminate` came first, before or during the write: then no child
    /// is started or the started one is stopped. Throws std::system_error when the launch, the write or
    /// the close fails, after stopping the child. Called once.
    std::optional<AgentOutputLines> start(const std::string& executable, const std::vector<std::string>& arguments,
                                          const std::filesystem::path& workingDirectory,
                                          const std::optional<std::string>& standardInput);

    /// Sends the child's group the terminate signal once; the group is killed `stopGrace` later unless
    /// it has ended. Any number of calls, before or after `start`.
    void terminate();

    bool terminated() const;
    /// The last standard-error bytes, at most AgentProcess::stderrTailLimit (the cut may fall inside a
    /// character).
    std::string stderrTail() const;

private:
    ClaudeCodeSessionProcessController();

    AgentProcess m_process;
};

}  // namespace tolvarine
