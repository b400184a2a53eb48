#include "foundation/ProcessRunner.hpp"

#include "foundation/ChildProcess.hpp"
#include "foundation/PollTimeout.hpp"
#include "foundation/SigpipeGuard.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <system_error>
#include <utility>

namespace tolvarine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t readChunkSize = 64 * 1024;
// A stream is read until its pipe is empty, but at most this much per wake-up, so that a child flooding
// one stream never starves the other, its input or the clock.
constexpr std::size_t readBytesPerWakeUp = 1024 * 1024;
// Without a process descriptor to wait on, the child's end is noticed by looking this often.
constexpr int exitPollMilliseconds = 10;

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
        if (m_truncated) text += ProcessResult::truncatedMarker;
        if (m_forcedClosed) text += ProcessResult::forcedClosedMarker;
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

class ChildRun {
public:
    ChildRun(const std::string& executable, const std::vector<std::string>& arguments, const ProcessRunOptions& options,
             std::chrono::milliseconds escalationDelay)
        : m_executable(executable),
          m_arguments(arguments),
          m_escalationDelay(escalationDelay),
          m_stdout{FileDescriptor(), BoundedOutput(options.outputLimit)},
          m_stderr{FileDescriptor(), BoundedOutput(options.outputLimit)},
          m_buffer(readChunkSize) {}

    // A run cut short (stage 3, or an exception) leaves its child to the ChildProcess destructor, which
    // has the reaper kill its group and reap it.
    ~ChildRun() = default;

    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Throws std::system_error when the child cannot be started.
    void launch(const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options) {
        m_child =
            ChildProcess::spawn(m_executable, m_arguments, workingDirectory,
                                options.standardInput ? ChildProcess::Input::pipe : ChildProcess::Input::nullDevice);
        const auto launchedAt = SteadyClock::now();
        m_stdout.fd = std::move(m_child.standardOutput);
        m_stderr.fd = std::move(m_child.standardError);
        if (options.standardInput && !options.standardInput->empty()) {
            m_input = std::move(m_child.standardInput);
            m_inputBytes = *options.standardInput;  // The options outlive the run.
        }
        m_child.standardInput.reset();
        m_nextStageAt = deadlineFor(options.timeoutSeconds, launchedAt);
    }

    ProcessResult wait(std::stop_token stop) {
        std::optional<SigpipeGuard> sigpipeGuard;
        if (m_input.isOpen()) sigpipeGuard.emplace();

        // A stop request wakes the poll at once, from whichever thread requests it.
        FileDescriptor wake;
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        if (stop.stop_possible()) {
            const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not wait for " + m_executable);
            wake = FileDescriptor(fd);
            onStop.emplace(stop, std::function<void()>([fd] { ::eventfd_write(fd, 1); }));
        }

        while (true) {
            pollOnce(sigpipeGuard, wake);
            if (!m_child.reaped() && (!m_child.processDescriptor.isOpen() || m_exitSignalled)) m_child.reapIfExited();
            if (ended()) return result(*m_child.terminationStatus());

            if (stop.stop_requested() && !m_cancelled && m_stage == Stage::terminate) {
                // Stopped by the caller: the time-out's escalation, starting now.
                m_cancelled = true;
                m_nextStageAt = SteadyClock::now();
            }
            if (!m_nextStageAt || SteadyClock::now() < *m_nextStageAt) continue;
            // What the child wrote and its exit before the deadline count, even when this thread woke late.
            drainAvailable();
            m_child.reapIfExited();
            if (ended()) return result(*m_child.terminationStatus());
            if (auto finished = runStage()) return std::move(*finished);
        }
    }

private:
    // The child has ended and both output streams reached their end.
    bool ended() const { return m_child.reaped() && !m_stdout.fd.isOpen() && !m_stderr.fd.isOpen(); }

    void pollOnce(std::optional<SigpipeGuard>& sigpipeGuard, const FileDescriptor& wake) {
        pollfd fds[5];
        nfds_t count = 0;
        int stdoutIndex = -1, stderrIndex = -1, inputIndex = -1, pidfdIndex = -1, wakeIndex = -1;
        const auto add = [&](int& index, const FileDescriptor& fd, short events) {
            if (!fd.isOpen()) return;
            index = static_cast<int>(count);
            fds[count++] = pollfd{fd.get(), events, 0};
        };
        add(stdoutIndex, m_stdout.fd, POLLIN);
        add(stderrIndex, m_stderr.fd, POLLIN);
        add(inputIndex, m_input, POLLOUT);
        if (!m_child.reaped()) add(pidfdIndex, m_child.processDescriptor, POLLIN);
        if (!m_cancelled) add(wakeIndex, wake, POLLIN);

        int timeout = -1;
        if (m_nextStageAt) timeout = millisecondsUntil(*m_nextStageAt, SteadyClock::now());
        if (!m_child.reaped() && !m_child.processDescriptor.isOpen())
            timeout = timeout < 0 ? exitPollMilliseconds : std::min(timeout, exitPollMilliseconds);

        m_exitSignalled = false;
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
        if (fired(pidfdIndex)) m_exitSignalled = true;
    }

    // Reads until the pipe is empty, up to a cap per wake-up.
    void drain(OutputDrain& drain) {
        for (std::size_t taken = 0; taken < readBytesPerWakeUp;) {
            const ssize_t count = ::read(drain.fd.get(), m_buffer.data(), m_buffer.size());
            if (count > 0) {
                drain.output.append(m_buffer.data(), static_cast<std::size_t>(count));
                taken += static_cast<std::size_t>(count);
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            if (count == 0 || errno != EAGAIN) drain.fd.reset();
            return;
        }
    }

    // Reads what the open pipes hold now, without waiting for more.
    void drainAvailable() {
        for (auto* open : {&m_stdout, &m_stderr})
            if (open->fd.isOpen()) drain(*open);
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

    // Ending a run ends the child's whole group, so nothing it started is left running or holding the
    // pipes. Returns the result when the last stage ends the run.
    std::optional<ProcessResult> runStage() {
        const auto now = SteadyClock::now();
        switch (m_stage) {
            case Stage::terminate:
                if (!m_cancelled) m_timedOut = true;
                m_child.signalAll(SIGTERM);
                m_terminatedAt = now;
                m_stage = Stage::kill;
                m_nextStageAt = now + m_escalationDelay;
                return std::nullopt;
            case Stage::kill:
                // What was written before the kill is kept; a descendant that left the group may still hold
                // the pipes, so their end is not waited for.
                drainAvailable();
                m_child.signalAll(SIGKILL);
                for (auto* drain : {&m_stdout, &m_stderr}) {
                    if (!drain->fd.isOpen()) continue;
                    drain->fd.reset();
                    drain->output.markForcedClosed();
                }
                m_input.reset();
                m_stage = Stage::giveUp;
                m_nextStageAt = now + m_escalationDelay;
                return std::nullopt;
            case Stage::giveUp:
                return result(m_child.terminationStatus().value_or(-1));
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
        result.cancelled = m_cancelled;
        // A run the workbench ended leaves nothing of its group behind, also a member that ignored
        // SIGTERM and let go of the pipes: the reaper kills it when the grace is over.
        if (m_terminatedAt) std::move(m_child).endGroupBy(*m_terminatedAt + m_escalationDelay);
        return result;
    }

    enum class Stage { terminate, kill, giveUp };

    const std::string& m_executable;
    const std::vector<std::string>& m_arguments;
    const std::chrono::milliseconds m_escalationDelay;
    ChildProcess m_child;
    bool m_exitSignalled = false;
    OutputDrain m_stdout;
    OutputDrain m_stderr;
    FileDescriptor m_input;
    std::string_view m_inputBytes;
    std::size_t m_inputOffset = 0;
    std::vector<char> m_buffer;
    std::optional<SteadyClock::time_point> m_nextStageAt;
    Stage m_stage = Stage::terminate;
    bool m_timedOut = false;
    bool m_cancelled = false;
    std::optional<SteadyClock::time_point> m_terminatedAt;
};

}  // namespace

ProcessResult ProcessRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                 const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                                 std::stop_token stop) {
    if (options.standardInput && options.standardInput->size() > standardInputLimit) {
        throw TolvarineError::commandFailed("Process standard input exceeds the 256 KiB limit.");
    }
    if (stop.stop_requested()) {
        // Already stopped: starting the command would only race its own end against the stop.
        ProcessResult unrun;
        unrun.command.push_back(executable);
        unrun.command.insert(unrun.command.end(), arguments.begin(), arguments.end());
        unrun.exitCode = -1;
        unrun.cancelled = true;
        return unrun;
    }
    ChildRun run(executable, arguments, options, m_escalationDelay);
    run.launch(workingDirectory, options);
    return run.wait(std::move(stop));
}

}  // namespace tolvarine
