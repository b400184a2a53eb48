// The one child process of one app-server session: its output as lines, a bounded tail of its standard
// error, one JSON message per written line, and its stop.
#pragma once

#include "agentsession/AgentOutputLines.hpp"
#include "agentsession/AgentProcess.hpp"
#include "foundation/Json.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// Used for exactly one child (see AgentProcess for threads, memory bounds and how the child's group is
/// ended). `terminate` and `write` may be called from any thread.
class CodexAppServerProcessController {
public:
    static constexpr std::size_t stderrTailLimit = AgentProcess::stderrTailLimit;
    static constexpr std::size_t outputLineLimit = AgentProcess::outputLineLimit;
    static constexpr std::chrono::milliseconds exitGrace = AgentProcess::exitGrace;
    /// Between SIGTERM and SIGKILL: time for the program to save its session before it is killed.
    static constexpr std::chrono::milliseconds stopGrace{3000};

    static std::shared_ptr<CodexAppServerProcessController> make();

    /// Launches the child with the three pipes and returns its standard output as non-empty UTF-8 lines
    /// (a carriage return before the line feed stays part of the line; invalid lines are dropped; a final
    /// line without a line feed is delivered at the end; a line over 8 MiB ends them with an error).
    /// Nothing when `terminate` came first: then no child is ever started. Throws std::system_error when
    /// the launch fails. Called once.
    std::optional<AgentOutputLines> start(const std::string& executable, const std::vector<std::string>& arguments,
                                          const std::filesystem::path& workingDirectory);

    /// Writes `object` as one compact line with sorted keys and escaped solidus, then one line feed.
    /// Throws TolvarineError::commandFailed "Codex app-server is not running." when the child is not
    /// running, its input was closed, or it stopped reading; throws JsonEncodeError when the object
    /// cannot be serialised.
    void write(const Json& object);

    /// Closes the child's input and sends its group the terminate signal once; the group is killed
    /// `stopGrace` later unless it has ended. Any number of calls, before or after `start`.
    void terminate();

    bool terminated() const;
    /// The last standard-error bytes, at most `stderrTailLimit` (the cut may fall inside a character).
    std::string stderrTail() const;

private:
    CodexAppServerProcessController();

    AgentProcess m_process;
};

}  // namespace tolvarine
