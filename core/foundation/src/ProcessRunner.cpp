#include "foundation/ProcessRunner.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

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

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Errors on close are ignored: the descriptor is gone either way.
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Keeps pipe ends clear of 0, 1 and 2 (which an application with closed standard streams may hand out), so
// that wiring the child's streams never overwrites another pipe end.
FileDescriptor aboveStandardStreams(FileDescriptor fd) {
    if (fd.get() > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) throwSystemError(errno, "Could not create a pipe");
    return FileDescriptor(moved);
}

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// Close-on-exec, so that children started meanwhile by other threads never inherit our ends.
Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throwSystemError(errno, "Could not create a pipe");
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    return Pipe{aboveStandardStreams(std::move(readEnd)), aboveStandardStreams(std::move(writeEnd))};
}

void setNonBlocking(const FileDescriptor& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throwSystemError(errno, "Could not configure a pipe");
    }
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

// Blocks SIGPIPE on the calling thread while it writes a child's standard input, so that a child that
// stops reading yields EPIPE instead of ending the application, and takes the signal that write raised off
// the thread again before the mask is restored.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&m_pipeSet);
        sigaddset(&m_pipeSet, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_wasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipeSet, &m_previousMask);
    }
    ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr); }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    // Called after a write failed with EPIPE: the kernel queued SIGPIPE for this thread.
    void absorbPending() {
        if (m_wasPending) return;  // Not ours to take: it was there before this run.
        const timespec noWait{0, 0};
        while (::sigtimedwait(&m_pipeSet, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t m_pipeSet;
    sigset_t m_previousMask;
    bool m_wasPending = false;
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

// The file actions and attributes of one posix_spawn call, released however the launch ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = 0;
    bool hasActions = false;
    bool hasAttributes = false;

    SpawnSetup() {
        error = posix_spawn_file_actions_init(&actions);
        hasActions = error == 0;
        if (error == 0) error = posix_spawnattr_init(&attributes);
        hasAttributes = hasActions && error == 0;
    }
    ~SpawnSetup() {
        if (hasAttributes) posix_spawnattr_destroy(&attributes);
        if (hasActions) posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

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
        Pipe out = makePipe();
        Pipe err = makePipe();
        std::optional<Pipe> in;
        if (options.standardInput) in = makePipe();

        SpawnSetup setup;
        posix_spawn_file_actions_t* actions = &setup.actions;
        posix_spawnattr_t* attributes = &setup.attributes;
        int error = setup.error;
        // A child given no input reads end of file at once instead of competing for the application's own
        // standard input (a terminal, when the workbench was started from one).
        if (error == 0) {
            error = in ? posix_spawn_file_actions_adddup2(actions, in->readEnd.get(), STDIN_FILENO)
                       : posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        if (error == 0) error = posix_spawn_file_actions_adddup2(actions, out.writeEnd.get(), STDOUT_FILENO);
        if (error == 0) error = posix_spawn_file_actions_adddup2(actions, err.writeEnd.get(), STDERR_FILENO);
        if (error == 0 && workingDirectory) {
            error = posix_spawn_file_actions_addchdir_np(actions, workingDirectory->c_str());
        }
        // The child gets its three streams and nothing else, whatever the application left open.
        if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);

        // A fresh signal state: the caller's thread may block signals (a blocked SIGTERM would defeat the
        // time-out) and the application may ignore SIGPIPE, which a child must not inherit.
        sigset_t emptyMask;
        sigemptyset(&emptyMask);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (error == 0) error = posix_spawnattr_setsigmask(attributes, &emptyMask);
        if (error == 0) error = posix_spawnattr_setsigdefault(attributes, &defaults);
        if (error == 0) error = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // The executable is taken as given; a relative path is relative to the application's current
        // folder, not to the child's working directory.
        std::string path = m_executable;
        if (!path.empty() && path.front() != '/') path = standardizedPath(path);

        std::vector<char*> argv;
        argv.reserve(m_arguments.size() + 2);
        argv.push_back(const_cast<char*>(m_executable.c_str()));
        for (const auto& argument : m_arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        if (error == 0) error = ::posix_spawn(&m_pid, path.c_str(), actions, attributes, argv.data(), environ);
        if (error != 0) {
            m_pid = -1;
            if (workingDirectory && !isDirectory(*workingDirectory)) {
                throwSystemError(error, "Could not launch " + m_executable + " in " + *workingDirectory);
            }
            throwSystemError(error, "Could not launch " + m_executable);
        }
        const auto launchedAt = SteadyClock::now();

        // From here on the destructor owns the child: whatever goes wrong, it is not left behind.
        m_stdout.fd = std::move(out.readEnd);
        m_stderr.fd = std::move(err.readEnd);
        out.writeEnd.reset();
        err.writeEnd.reset();
        setNonBlocking(m_stdout.fd);
        setNonBlocking(m_stderr.fd);
        if (in) {
            in->readEnd.reset();
            if (options.standardInput->empty()) {
                in->writeEnd.reset();
            } else {
                m_input = std::move(in->writeEnd);
                m_inputBytes = *options.standardInput;  // The options outlive the run.
                setNonBlocking(m_input);
            }
        }

        // A descriptor that becomes readable when the child ends lets one poll wait for output, input room,
        // the child's end and the clock at once. Through syscall(): the C library's header for it lacks C
        // linkage on some systems. Kernels without it fall back to looking every few milliseconds.
        const long pidfd = ::syscall(SYS_pidfd_open, m_pid, 0);
        if (pidfd >= 0) m_pidfd = FileDescriptor(static_cast<int>(pidfd));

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
