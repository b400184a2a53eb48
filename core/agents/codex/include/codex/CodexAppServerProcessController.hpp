// The one child process of one app-server session: its pipes, its output as lines, a bounded tail of its
// standard error, one JSON message per written line, and its stop.
#pragma once

#include "foundation/EventStream.hpp"
#include "foundation/FileDescriptor.hpp"
#include "foundation/Json.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// Used for exactly one child. Output is read on a thread of the controller's own, which keeps the
/// controller alive until the child has ended and its output was read (or given up on). `terminate`
/// and `write` may be called from any thread; `m_mutex` is never held while the line stream's consumer
/// is called into, and never while waiting on a pipe.
class CodexAppServerProcessController : public std::enable_shared_from_this<CodexAppServerProcessController> {
public:
    static constexpr std::size_t stderrTailLimit = 24'000;
    /// A line of standard output longer than this ends the line stream with an error: an agent that
    /// never ends its line must not grow the workbench's memory without bound.
    static constexpr std::size_t outputLineLimit = 8 * 1024 * 1024;
    /// How long after the child's exit the output may still arrive, when a grandchild holds the pipes.
    static constexpr std::chrono::milliseconds exitGrace{250};

    static std::shared_ptr<CodexAppServerProcessController> make();
    ~CodexAppServerProcessController();
    CodexAppServerProcessController(const CodexAppServerProcessController&) = delete;
    CodexAppServerProcessController& operator=(const CodexAppServerProcessController&) = delete;

    /// Launches the child with the three pipes and returns its standard output as non-empty UTF-8 lines
    /// (a carriage return before the line feed stays part of the line; invalid lines are dropped; a final
    /// line without a line feed is delivered at the end). Nothing when `terminate` came first: then no
    /// child is ever started. Throws std::system_error when the launch fails. Called once.
    std::optional<EventStream<std::string>> start(const std::string& executable,
                                                  const std::vector<std::string>& arguments,
                                                  const std::filesystem::path& workingDirectory);

    /// Writes `object` as one compact line with sorted keys and escaped solidus, then one line feed.
    /// Writes are serialised with each other and with the close of the input, so a write never reaches a
    /// reused descriptor. Throws TolvarineError::commandFailed "Codex app-server is not running." when
    /// the child is not running, its input was closed, or it stopped reading (a broken pipe never raises
    /// a signal); throws JsonEncodeError when the object cannot be serialised.
    void write(const Json& object);

    /// Closes the child's input and sends it the terminate signal once; no wait, no kill. Any number of
    /// calls, before or after `start`.
    void terminate();

    bool terminated() const;
    /// The last standard-error bytes, at most `stderrTailLimit` (the cut may fall inside a character).
    std::string stderrTail() const;

private:
    CodexAppServerProcessController();

    void readOutput(FileDescriptor output, FileDescriptor errors, FileDescriptor processDescriptor);
    void consumeStdout(const char* bytes, std::size_t count);
    void consumeStderr(const char* bytes, std::size_t count);
    // Reaps the child when it has ended; true once it has.
    bool reapIfExited();
    void finish(std::exception_ptr error = nullptr);
    bool streamFinished() const;

    mutable std::mutex m_mutex;
    std::string m_stdoutBuffer;
    std::size_t m_stdoutScanned = 0;  // Bytes of the buffer already known to hold no line feed.
    std::string m_stderrBuffer;
    std::optional<EventStream<std::string>::Continuation> m_streamContinuation;
    bool m_started = false;
    bool m_terminated = false;
    bool m_processExited = false;
    bool m_stdoutReachedEOF = false;
    bool m_stderrReachedEOF = false;
    bool m_streamFinished = false;
    pid_t m_pid = -1;

    // Guards the input's descriptor: held for a whole write and for the close.
    std::mutex m_writeMutex;
    FileDescriptor m_stdin;
    // Readable once `terminate` ran, so a write waiting for room in the pipe gives up at once.
    FileDescriptor m_wake;
};

}  // namespace tolvarine
