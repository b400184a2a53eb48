#include "agentsession/AgentProcess.hpp"

#include "agentsession/OutputLineSplitter.hpp"
#include "foundation/PollTimeout.hpp"
#include "foundation/SigpipeGuard.hpp"
#include "foundation/TolvarineError.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvarine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t readChunkSize = 64 * 1024;
// A stream is read until its pipe is empty, but at most this much per wake-up, so a flood on one stream
// never starves the other or the clock.
constexpr std::size_t readBytesPerWakeUp = 1024 * 1024;
// Without a process descriptor the child's end is noticed by looking this often.
constexpr int exitPollMilliseconds = 10;

FileDescriptor makeEventDescriptor() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not create an event descriptor");
    return FileDescriptor(fd);
}

void signalEvent(const FileDescriptor& fd) {
    ::eventfd_write(fd.get(), 1);
}

void clearEvent(const FileDescriptor& fd) {
    eventfd_t ignored = 0;
    ::eventfd_read(fd.get(), &ignored);
}

// Without a process descriptor: whether the child has ended, without reaping it (the reaper does).
bool hasExited(pid_t pid) {
    siginfo_t info{};
    const int result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // ECHILD: someone else reaped it, so it has ended.
    return (result == 0 && info.si_pid == pid) || (result < 0 && errno == ECHILD);
}

}  // namespace

AgentProcess::AgentProcess(Settings settings)
    : m_settings(std::move(settings)),
      m_stopWrites(makeEventDescriptor()),
      m_wakeReader(std::make_shared<FileDescriptor>(makeEventDescriptor())),
      m_roomForLines(std::make_shared<std::atomic<bool>>(false)) {}

AgentProcess::~AgentProcess() {
    terminate();
    if (m_reader.joinable()) {
        m_reader.request_stop();
        signalEvent(*m_wakeReader);
        m_reader.join();
    }
}

std::optional<AgentOutputLines> AgentProcess::start(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const std::filesystem::path& workingDirectory) {
    auto [stream, continuation] =
        EventStream<std::string>::make(bufferedOutputLimit, [](const std::string& chunk) { return chunk.size(); });
    // The launch happens under the lock, so a terminate racing with it either prevents it or sees the
    // child and signals it; no child is ever left unsignalled.
    std::unique_lock lock(m_mutex);
    if (m_terminated || m_started) return std::nullopt;
    m_started = true;
    ChildProcess child =
        ChildProcess::spawn(executable, arguments, workingDirectory.string(), ChildProcess::Input::pipe);

    // The reader watches the child's end through a descriptor of its own; reaping is the reaper's.
    FileDescriptor exitWatch;
    if (child.processDescriptor.isOpen()) {
        const int watch = ::fcntl(child.processDescriptor.get(), F_DUPFD_CLOEXEC, 3);
        if (watch >= 0) exitWatch = FileDescriptor(watch);
    }
    const pid_t pid = child.pid();
    FileDescriptor output = std::move(child.standardOutput);
    FileDescriptor errors = std::move(child.standardError);
    {
        std::lock_guard inputLock(m_inputMutex);
        m_input = std::move(child.standardInput);
    }
    m_child = std::move(child);
    m_lines = continuation;

    // The reader learns at once that the lines were taken, or that nobody reads them any more.
    const auto wake = m_wakeReader;
    const auto room = m_roomForLines;
    m_lines.onRoom([wake, room] {
        room->store(true);
        signalEvent(*wake);
    });
    m_lines.onTermination([wake] { signalEvent(*wake); });

    try {
        m_reader = std::jthread([this, output = std::move(output), errors = std::move(errors),
                                 exitWatch = std::move(exitWatch), pid](std::stop_token stop) mutable {
            readOutput(std::move(stop), std::move(output), std::move(errors), std::move(exitWatch), pid);
        });
    } catch (...) {
        // No thread to read the child: it must not outlive this failure.
        m_child.signalAll(SIGKILL);
        std::move(m_child).endGroupBy(SteadyClock::now());
        lock.unlock();
        m_lines.finish();
        throw;
    }
    return AgentOutputLines(std::move(stream));
}

// Holds the claim on the input for one write or the close; the claim's mutex is not held meanwhile.
class AgentProcess::InputClaim {
public:
    explicit InputClaim(AgentProcess& process) : m_process(process) {
        std::unique_lock lock(m_process.m_inputMutex);
        m_process.m_inputIdle.wait(lock, [&] { return !m_process.m_inputClaimed; });
        m_process.m_inputClaimed = true;
    }
    ~InputClaim() {
        {
            std::lock_guard lock(m_process.m_inputMutex);
            m_process.m_inputClaimed = false;
        }
        m_process.m_inputIdle.notify_all();
    }
    InputClaim(const InputClaim&) = delete;
    InputClaim& operator=(const InputClaim&) = delete;

private:
    AgentProcess& m_process;
};

std::error_code AgentProcess::write(std::string_view bytes) {
    const auto notRunning = std::make_error_code(std::errc::no_such_process);
    const InputClaim claim(*this);
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_exited || m_terminated) return notRunning;
    }
    if (!m_input.isOpen()) return notRunning;

    SigpipeGuard sigpipeGuard;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t written = ::write(m_input.get(), bytes.data() + offset, bytes.size() - offset);
        if (written > 0) {
            offset += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            // The child is not reading yet: wait for room, or for a terminate.
            pollfd fds[2] = {{m_input.get(), POLLOUT, 0}, {m_stopWrites.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return notRunning;
            if (fds[1].revents != 0) return notRunning;
            continue;
        }
        if (written < 0 && errno == EPIPE) {
            sigpipeGuard.absorbPending();
            return std::make_error_code(std::errc::broken_pipe);
        }
        return notRunning;
    }
    return {};
}

void AgentProcess::closeInput() {
    const InputClaim claim(*this);
    m_input.reset();
}

void AgentProcess::terminate() {
    {
        std::lock_guard lock(m_mutex);
        if (m_terminated) return;
        m_terminated = true;
        signalEvent(m_stopWrites);
    }
    closeInput();
    std::lock_guard lock(m_mutex);
    if (!m_child.isOwned()) return;
    // The child is not reaped before the reaper takes it, so its group id cannot have been reused.
    m_child.signalAll(SIGTERM);
    std::move(m_child).endGroupBy(SteadyClock::now() + m_settings.stopGrace);
}

bool AgentProcess::terminated() const {
    std::lock_guard lock(m_mutex);
    return m_terminated;
}

std::string AgentProcess::stderrTail() const {
    std::lock_guard lock(m_mutex);
    return m_stderrTail.bytes();
}

void AgentProcess::readOutput(std::stop_token stop, FileDescriptor output, FileDescriptor errors,
                              FileDescriptor exitWatch, pid_t pid) {
    std::vector<char> buffer(readChunkSize);
    OutputLineSplitter splitter(outputLineLimit);
    bool exited = false;
    bool paused = false;        // The lines wait for their reader: the pipe pushes back on the agent.
    bool outputDrained = true;  // The last read of standard output found the pipe empty.
    std::optional<SteadyClock::time_point> graceEndsAt;
    const auto bothAtEnd = [&] { return !output.isOpen() && !errors.isOpen(); };

    // Reads one stream until its pipe is empty, its end, or the per-wake-up cap.
    enum class Read { empty, more, ended };
    const auto readStream = [&](FileDescriptor& fd, auto&& consume) {
        for (std::size_t taken = 0; taken < readBytesPerWakeUp;) {
            const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
            if (count > 0) {
                consume(buffer.data(), static_cast<std::size_t>(count));
                taken += static_cast<std::size_t>(count);
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) return Read::empty;
            fd.reset();
            return Read::ended;
        }
        return Read::more;
    };

    while (true) {
        if (stop.stop_requested() || m_lines.isTerminated()) break;
        if (exited && bothAtEnd()) break;

        pollfd fds[4];
        nfds_t count = 0;
        int outputIndex = -1, errorsIndex = -1, exitIndex = -1;
        if (output.isOpen() && !paused) {
            outputIndex = static_cast<int>(count);
            fds[count++] = pollfd{output.get(), POLLIN, 0};
        }
        if (errors.isOpen()) {
            errorsIndex = static_cast<int>(count);
            fds[count++] = pollfd{errors.get(), POLLIN, 0};
        }
        if (!exited && exitWatch.isOpen()) {
            exitIndex = static_cast<int>(count);
            fds[count++] = pollfd{exitWatch.get(), POLLIN, 0};
        }
        fds[count++] = pollfd{m_wakeReader->get(), POLLIN, 0};

        int timeout = -1;
        if (graceEndsAt && !paused) timeout = millisecondsUntil(*graceEndsAt, SteadyClock::now());
        if (!exited && !exitWatch.isOpen())
            timeout = timeout < 0 ? exitPollMilliseconds : std::min(timeout, exitPollMilliseconds);

        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR && errno != EAGAIN) break;  // Nothing left to wait with.
        const auto fired = [&](int index) { return ready > 0 && index >= 0 && fds[index].revents != 0; };
        if (ready > 0 && fds[count - 1].revents != 0) clearEvent(*m_wakeReader);
        if (paused && m_roomForLines->exchange(false)) {
            paused = false;
            // The grace counts from when the output is read again: what the agent wrote before it exited
            // is not lost to a slow reader.
            if (graceEndsAt) graceEndsAt = SteadyClock::now() + exitGrace;
        }

        if (fired(outputIndex)) {
            std::string lines;
            const auto read = readStream(output, [&](const char* bytes, std::size_t size) {
                auto completed = splitter.append(bytes, size);
                if (lines.empty()) {
                    lines = std::move(completed);
                } else {
                    lines += completed;
                }
            });
            outputDrained = read != Read::more;
            if (!lines.empty()) {
                const auto admission = m_lines.offer({std::move(lines)});
                if (admission == EventStream<std::string>::Admission::ended) break;
                paused = admission == EventStream<std::string>::Admission::full;
            }
            if (splitter.overLong()) {
                finishLines(std::make_exception_ptr(TolvarineError::commandFailed(
                    m_settings.name + " wrote an output line longer than 8 MiB; the session was stopped.")));
                return;
            }
            if (read == Read::ended) {
                auto rest = splitter.takeRest();
                if (!rest.empty() && m_lines.offer({std::move(rest)}) == EventStream<std::string>::Admission::ended)
                    break;
            }
        }
        if (fired(errorsIndex)) {
            readStream(errors, [&](const char* bytes, std::size_t size) {
                std::lock_guard lock(m_mutex);
                m_stderrTail.append(bytes, size);
            });
        }
        const bool exitNoticed = exitIndex >= 0 ? fired(exitIndex) : (!exited && hasExited(pid));
        if (!exited && exitNoticed) {
            exited = true;
            exitWatch.reset();
            {
                std::lock_guard lock(m_mutex);
                m_exited = true;
            }
            if (!bothAtEnd()) graceEndsAt = SteadyClock::now() + exitGrace;
        }
        // Output that arrives after the grace is dropped: a grandchild may hold the pipes for ever.
        if (graceEndsAt && !paused && outputDrained && SteadyClock::now() >= *graceEndsAt) break;
    }
    // A final line without a line feed is not lost, unless the stream ended for nobody.
    if (!stop.stop_requested()) {
        auto rest = splitter.takeRest();
        if (!rest.empty()) m_lines.yield(std::move(rest));
    }
    finishLines();
}

void AgentProcess::finishLines(std::exception_ptr error) {
    m_lines.finish(std::move(error));
}

}  // namespace tolvarine
