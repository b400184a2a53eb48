// The one child process of one agent session: its output as lines, a bounded tail of its standard
// error, writes to its input, and its stop. Every agent runtime drives its program through one.
#pragma once

#include "agentsession/AgentOutputLines.hpp"
#include "agentsession/StderrTail.hpp"
#include "foundation/ChildProcess.hpp"
#include "foundation/EventStream.hpp"
#include "foundation/FileDescriptor.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvarine {

/// Used for exactly one child, which runs in a process group of its own. A thread of the object's own
/// reads the child's output; it is stopped and joined when the object is destroyed, and never calls
/// out while holding a lock.
///
/// Output is bounded in memory: when the lines read wait for their reader beyond `bufferedOutputLimit`,
/// reading stops and the full pipe holds the agent back until the reader catches up. Standard error is
/// always read and only its tail is kept.
///
/// Stopping ends the child's whole group: SIGTERM at once, SIGKILL after the stop grace unless nothing
/// of the group is alive by then (handed to the ChildReaper, so no caller waits for the grace). The
/// same happens when the object is destroyed, so nothing an agent started outlives its session.
class AgentProcess {
public:
    struct Settings {
        /// How the program is named in its errors, as in "Codex app-server".
        std::string name;
        /// Between SIGTERM and SIGKILL.
        std::chrono::milliseconds stopGrace{3000};
    };

    static constexpr std::size_t stderrTailLimit = StderrTail::limit;
    /// A line of standard output longer than this ends the output with an error: an agent that never
    /// ends its line must not grow the workbench's memory without bound.
    static constexpr std::size_t outputLineLimit = 8 * 1024 * 1024;
    /// How long after the child's exit the output may still arrive, when a grandchild holds the pipes.
    static constexpr std::chrono::milliseconds exitGrace{250};
    /// Bytes of complete lines that may wait for their reader before reading stops.
    static constexpr std::size_t bufferedOutputLimit = 1024 * 1024;

    explicit AgentProcess(Settings settings);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    /// Launches the child with three pipes in `workingDirectory` and returns its standard output as
    /// non-empty UTF-8 lines (invalid lines are dropped; a final line without a line feed is delivered
    /// at the end). Nothing when `terminate` came first: then no child is ever started. Throws
    /// std::system_error when the launch fails. Called once.
    std::optional<AgentOutputLines> start(const std::string& executable, const std::vector<std::string>& arguments,
                                          const std::filesystem::path& workingDirectory);

    /// Writes all of `bytes` to the child's input, waiting for room in the pipe but never past a
    /// `terminate`. Writes are serialised with each other and with closing the input, so none reaches a
    /// reused descriptor. Returns no error when written; `no_such_process` when the child is not
    /// running, has exited, was stopped or its input was closed; `broken_pipe` when it stopped reading.
    /// A broken pipe never raises a signal.
    std::error_code write(std::string_view bytes);

    /// Closes the child's input; later writes fail.
    void closeInput();

    /// Closes the child's input and sends its group SIGTERM once, then SIGKILL after the stop grace
    /// (see above). Any number of calls, from any thread, before or after `start`.
    void terminate();

    bool terminated() const;
    /// The last standard-error bytes, at most `stderrTailLimit` (the cut may fall inside a character).
    std::string stderrTail() const;

private:
    class InputClaim;

    void readOutput(std::stop_token stop, FileDescriptor output, FileDescriptor errors, FileDescriptor exitWatch,
                    pid_t pid);
    void finishLines(std::exception_ptr error = nullptr);

    const Settings m_settings;

    mutable std::mutex m_mutex;
    ChildProcess m_child;
    StderrTail m_stderrTail;
    bool m_started = false;
    bool m_terminated = false;
    bool m_exited = false;

    // Only the reader touches it once the child runs.
    EventStream<std::string>::Continuation m_lines;

    // The input's descriptor is claimed for a whole write or for the close, so a write never reaches a
    // reused descriptor; the mutex is held only while claiming, never while a write waits for room.
    std::mutex m_inputMutex;
    std::condition_variable m_inputIdle;
    bool m_inputClaimed = false;
    FileDescriptor m_input;
    // Readable once `terminate` ran, so a write waiting for room in the pipe gives up at once.
    FileDescriptor m_stopWrites;
    // Wakes the reader: room for more lines, nobody listening any more, or the object going away. Shared
    // with the line stream's actions, which may outlive this object.
    std::shared_ptr<FileDescriptor> m_wakeReader;
    std::shared_ptr<std::atomic<bool>> m_roomForLines;

    std::jthread m_reader;
};

}  // namespace tolvarine
