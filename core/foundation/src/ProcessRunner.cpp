#include "foundation/ProcessRunner.hpp"

#include "foundation/SigpipeGuard.hpp"
#include "foundation/SpawnedChild.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvarine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto escalationDelay = std::chrono::milliseconds(250);
constexpr std::size_t readChunkSize = 64 * 1024;
// Without a process descriptor to wait on, the child's end is noticed by looking this often.
constexpr int exitPollMilliseconds = 10;

constexpr std::string_view truncatedMarker = "\n[output truncated]";
constexpr std::string_view forcedClosedMarker = "\n[output drain forced closed]";

[[noreturn]] void throwSystemError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The first bytes of one output stream up to the cap; later bytes are counted as truncation and dropped.
class BoundedOutput {
public:
    explicit BoundedOutput(std::int64_t limit) : m_limit(limit > 0 ? static_cast<std::uint64_t>(limit) : 0) {}

    void append(const char* bytes, std::size_t count) {
        if (count == 0) return;
        const std::uint64_t kept = m_data.size();
        const std::uint64_t room = m_limit > kept ? m_limit - kept : 0;
        if (room > 0) m_data.append(bytes, static_cast<std::size_t>(std::min<std::uint64_t>(room, count)));
        if (count > room) m_truncated = true;
    }

    void markForcedClosed() { m_forcedClosed = true; }

    std::string rendered() const {
        auto text = decodeUtf8Lossy(std::string_view(m_data));
        if (m_truncated) text += truncatedMarker;
        if (m_forcedClosed) text += forcedClosedMarker;
        return text;
    }

private:
    std::uint64_t m_limit;
    std::string m_data;
    bool m_truncated = false;
    bool m_forcedClosed = false;
};

struct OutputDrain {
    FileDescriptor fd;
    BoundedOutput output;
};

// The deadline of a run, or nothing when it has no time-out (absent, +infinity, or too far away to be
// represented on the clock).
std::optional<SteadyClock::time_point> deadlineFor(std::optional<double> timeoutSeconds, SteadyClock::time_point now) {
    if (!timeoutSeconds) return std::nullopt;
    double seconds = *timeoutSeconds;
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    // Room for the deadline and the two escalation steps after it.
    const auto room = (SteadyClock::time_point::max() - now) - std::chrono::seconds(1);
    if (!(seconds < std::chrono::duration<double>(room).count())) return std::nullopt;
    return now + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

int millisecondsUntil(SteadyClock::time_point when, SteadyClock::time_point now) {
    if (when <= now) return 0;
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<std::int64_t>(milliseconds, INT_MAX));
}

// A process's termination status as the platform reports it: the exit status, or for a child ended by a
// signal the signal's number (so a child killed after its time-out reports 9).
std::int32_t terminationStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return -1;
}

// Waits for a child in the background; used only when a run returns while its child, already sent
// SIGKILL, has not ended yet, so that no zombie is left behind.
void reapInBackground(pid_t pid) noexcept {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the child stays a zombie until the application exits.
    }
}

class ChildRun {
public:
    ChildRun(const std::string& executable, const std::vector<std::string>& arguments, const ProcessRunOptions& options)
        : m_executable(executable),
          m_arguments(arguments),
          m_stdout{FileDescriptor(), BoundedOutput(options.outputLimit)},
          m_stderr{FileDescriptor(), BoundedOutput(options.outputLimit)},
          m_buffer(readChunkSize) {}

    ~ChildRun() {
        if (m_pid <= 0 || m_reaped) return;
        // Reached with a live child only when the run was cut short (stage 3, or an exception).
        ::kill(m_pid, SIGKILL);
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) reapInBackground(m_pid);
    }

    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Throws std::system_error when the child cannot be started.
    void launch(const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options) {
        auto child =
            SpawnedChild::spawn(m_executable, m_arguments, workingDirectory,
                                options.standardInput ? SpawnedChild::Input::pipe : SpawnedChild::Input::nullDevice);
        const auto launchedAt = SteadyClock::now();

        // From here on the destructor owns the child: whatever goes wrong, it is not left behind.
        m_pid = child.pid;
        m_pidfd = std::move(child.processDescriptor);
        m_stdout.fd = std::move(child.standardOutput);
        m_stderr.fd = std::move(child.standardError);
        if (options.standardInput && !options.standardInput->empty()) {
            m_input = std::move(child.standardInput);
            m_inputBytes = *options.standardInput;  // The options outlive the run.
        }
        m_nextStageAt = deadlineFor(options.timeoutSeconds, launchedAt);
    }

    ProcessResult wait() {
        std::optional<SigpipeGuard> sigpipeGuard;
        if (m_input.isOpen()) sigpipeGuard.emplace();

        while (true) {
            pollOnce(sigpipeGuard);
            if (!m_reaped && (!m_pidfd.isOpen() || m_pidfdReadable)) reap();
            if (m_reaped && !m_stdout.fd.isOpen() && !m_stderr.fd.isOpen()) return result(m_exitStatus);

            if (!m_nextStageAt || SteadyClock::now() < *m_nextStageAt) continue;
            if (!m_reaped) reap();
            if (m_reaped && !m_stdout.fd.isOpen() && !m_stderr.fd.isOpen()) return result(m_exitStatus);
            if (auto finished = runTimeoutStage()) return std::move(*finished);
        }
    }

private:
    void pollOnce(std::optional<SigpipeGuard>& sigpipeGuard) {
        pollfd fds[4];
        nfds_t count = 0;
        int stdoutIndex = -1, stderrIndex = -1, inputIndex = -1, pidfdIndex = -1;
        const auto add = [&](int& index, const FileDescriptor& fd, short events) {
            if (!fd.isOpen()) return;
            index = static_cast<int>(count);
            fds[count++] = pollfd{fd.get(), events, 0};
        };
        add(stdoutIndex, m_stdout.fd, POLLIN);
        add(stderrIndex, m_stderr.fd, POLLIN);
        add(inputIndex, m_input, POLLOUT);
        if (!m_reaped) add(pidfdIndex, m_pidfd, POLLIN);

        int timeout = -1;
        if (m_nextStageAt) timeout = millisecondsUntil(*m_nextStageAt, SteadyClock::now());
        if (!m_reaped && !m_pidfd.isOpen())
            timeout = timeout < 0 ? exitPollMilliseconds : std::min(timeout, exitPollMilliseconds);

        m_pidfdReadable = false;
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) return;
            throwSystemError(errno, "Could not wait for " + m_executable);
        }
        if (ready == 0) return;

        const auto fired = [&](int index) { return index >= 0 && fds[index].revents != 0; };
        if (fired(stdoutIndex)) drain(m_stdout);
        if (fired(stderrIndex)) drain(m_stderr);
        if (fired(inputIndex)) writeInput(*sigpipeGuard);
        if (fired(pidfdIndex)) m_pidfdReadable = true;
    }

    // One read per readiness keeps both streams and the clock served even when a child floods one stream.
    void drain(OutputDrain& drain) {
        const ssize_t count = ::read(drain.fd.get(), m_buffer.data(), m_buffer.size());
        if (count > 0) {
            drain.output.append(m_buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            drain.fd.reset();
        }
    }

    void writeInput(SigpipeGuard& sigpipeGuard) {
        const std::size_t remaining = m_inputBytes.size() - m_inputOffset;
        const ssize_t written = ::write(m_input.get(), m_inputBytes.data() + m_inputOffset, remaining);
        if (written > 0) {
            m_inputOffset += static_cast<std::size_t>(written);
            if (m_inputOffset == m_inputBytes.size()) m_input.reset();
            return;
        }
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // EPIPE: the child (and everyone sharing its standard input) stopped reading; the rest is dropped.
        if (written < 0 && errno == EPIPE) sigpipeGuard.absorbPending();
        m_input.reset();
    }

    void reap() {
        int status = 0;
        pid_t pid;
        do {
            pid = ::waitpid(m_pid, &status, WNOHANG);
        } while (pid < 0 && errno == EINTR);
        if (pid == m_pid) {
            m_reaped = true;
            m_exitStatus = terminationStatus(status);
            m_pidfd.reset();
        } else if (pid < 0) {
            // ECHILD: someone else (a process-wide SIGCHLD handler) took the status; it cannot be known.
            m_reaped = true;
            m_exitStatus = -1;
            m_pidfd.reset();
        }
    }

    // Returns the result when the last stage ends the run.
    std::optional<ProcessResult> runTimeoutStage() {
        const auto now = SteadyClock::now();
        switch (m_stage) {
            case Stage::terminate:
                m_timedOut = true;
                if (!m_reaped) ::kill(m_pid, SIGTERM);
                m_stage = Stage::kill;
                m_nextStageAt = now + escalationDelay;
                return std::nullopt;
            case Stage::kill:
                if (!m_reaped) ::kill(m_pid, SIGKILL);
                // A descendant may still hold the pipes open: stop waiting for their end.
                for (auto* drain : {&m_stdout, &m_stderr}) {
                    if (!drain->fd.isOpen()) continue;
                    drain->fd.reset();
                    drain->output.markForcedClosed();
                }
                m_input.reset();
                m_stage = Stage::giveUp;
                m_nextStageAt = now + escalationDelay;
                return std::nullopt;
            case Stage::giveUp:
                return result(m_reaped ? m_exitStatus : -1);
        }
        return std::nullopt;
    }

    ProcessResult result(std::int32_t exitCode) {
        m_input.reset();
        ProcessResult result;
        result.command.reserve(m_arguments.size() + 1);
        result.command.push_back(m_executable);
        result.command.insert(result.command.end(), m_arguments.begin(), m_arguments.end());
        result.stdout = m_stdout.output.rendered();
        result.stderr = m_stderr.output.rendered();
        result.exitCode = exitCode;
        result.timedOut = m_timedOut;
        return result;
    }

    enum class Stage { terminate, kill, giveUp };

    const std::string& m_executable;
    const std::vector<std::string>& m_arguments;
    pid_t m_pid = -1;
    FileDescriptor m_pidfd;
    bool m_pidfdReadable = false;
    bool m_reaped = false;
    std::int32_t m_exitStatus = -1;
    OutputDrain m_stdout;
    OutputDrain m_stderr;
    FileDescriptor m_input;
    std::string_view m_inputBytes;
    std::size_t m_inputOffset = 0;
    std::vector<char> m_buffer;
    std::optional<SteadyClock::time_point> m_nextStageAt;
    Stage m_stage = Stage::terminate;
    bool m_timedOut = false;
};

}  // namespace

ProcessResult ProcessRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                 const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options) {
    if (options.standardInput && options.standardInput->size() > standardInputLimit) {
        throw TolvarineError::commandFailed("Process standard input exceeds the 256 KiB limit.");
    }
    ChildRun run(executable, arguments, options);
    run.launch(workingDirectory, options);
    return run.wait();
}

}  // namespace tolvarine
