#include "codex/CodexAppServerProcessController.hpp"

#include "foundation/SigpipeGuard.hpp"
#include "foundation/SpawnedChild.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

namespace tolvarine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t readChunkSize = 64 * 1024;
// Without a process descriptor the child's end is noticed by looking this often.
constexpr int exitPollMilliseconds = 10;

TolvarineError notRunning() {
    return TolvarineError::commandFailed("Codex app-server is not running.");
}

int millisecondsUntil(SteadyClock::time_point when) {
    const auto now = SteadyClock::now();
    if (when <= now) return 0;
    return static_cast<int>(
        std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count(), INT_MAX));
}

}  // namespace

std::shared_ptr<CodexAppServerProcessController> CodexAppServerProcessController::make() {
    return std::shared_ptr<CodexAppServerProcessController>(new CodexAppServerProcessController());
}

CodexAppServerProcessController::CodexAppServerProcessController() {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw std::system_error(errno, std::generic_category(), "Could not create an event descriptor");
    m_wake = FileDescriptor(wake);
}

CodexAppServerProcessController::~CodexAppServerProcessController() = default;

std::optional<EventStream<std::string>> CodexAppServerProcessController::start(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& workingDirectory) {
    auto [stream, continuation] = EventStream<std::string>::make();
    // The launch happens under the lock, so a terminate racing with it either prevents it or sees the
    // child and signals it; no child is ever left unsignalled.
    std::unique_lock lock(m_mutex);
    if (m_terminated || m_started || m_streamFinished) {
        m_streamFinished = true;
        return std::nullopt;
    }
    SpawnedChild child;
    try {
        child = SpawnedChild::spawn(executable, arguments, workingDirectory.string(), SpawnedChild::Input::pipe);
    } catch (...) {
        m_streamFinished = true;
        lock.unlock();
        continuation.finish();
        throw;
    }
    m_started = true;
    m_pid = child.pid;
    m_stdin = std::move(child.standardInput);
    m_streamContinuation = continuation;
    try {
        std::thread(&CodexAppServerProcessController::readOutput, shared_from_this(), std::move(child.standardOutput),
                    std::move(child.standardError), std::move(child.processDescriptor))
            .detach();
    } catch (...) {
        // No thread to read the child: it must not outlive this failure.
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_processExited = true;
        m_streamFinished = true;
        m_streamContinuation.reset();
        lock.unlock();
        continuation.finish();
        throw;
    }
    return std::move(stream);
}

void CodexAppServerProcessController::write(const Json& object) {
    std::string line = json::dumpSorted(object, true);
    line.push_back('\n');

    std::lock_guard writeLock(m_writeMutex);
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_processExited || m_terminated) throw notRunning();
    }
    if (!m_stdin.isOpen()) throw notRunning();

    SigpipeGuard sigpipeGuard;
    std::size_t offset = 0;
    while (offset < line.size()) {
        const ssize_t written = ::write(m_stdin.get(), line.data() + offset, line.size() - offset);
        if (written > 0) {
            offset += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            // The child is not reading yet: wait for room, or for a terminate.
            pollfd fds[2] = {{m_stdin.get(), POLLOUT, 0}, {m_wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) throw notRunning();
            if (fds[1].revents != 0) throw notRunning();
            continue;
        }
        if (written < 0 && errno == EPIPE) sigpipeGuard.absorbPending();
        throw notRunning();
    }
}

void CodexAppServerProcessController::terminate() {
    {
        std::lock_guard lock(m_mutex);
        if (m_terminated) return;
        m_terminated = true;
        ::eventfd_write(m_wake.get(), 1);
    }
    {
        std::lock_guard writeLock(m_writeMutex);
        m_stdin.reset();
    }
    // Under the lock: the reader reaps under it too, so the signal never reaches a reused process id.
    std::lock_guard lock(m_mutex);
    if (m_started && !m_processExited) ::kill(m_pid, SIGTERM);
}

bool CodexAppServerProcessController::terminated() const {
    std::lock_guard lock(m_mutex);
    return m_terminated;
}

std::string CodexAppServerProcessController::stderrTail() const {
    std::lock_guard lock(m_mutex);
    return m_stderrBuffer;
}

bool CodexAppServerProcessController::streamFinished() const {
    std::lock_guard lock(m_mutex);
    return m_streamFinished;
}

void CodexAppServerProcessController::readOutput(FileDescriptor output, FileDescriptor errors,
                                                 FileDescriptor processDescriptor) {
    std::vector<char> buffer(readChunkSize);
    std::optional<SteadyClock::time_point> graceEndsAt;
    bool exited = false;

    const auto bothAtEnd = [&] { return !output.isOpen() && !errors.isOpen(); };
    const auto readFrom = [&](FileDescriptor& fd, bool isOutput) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count > 0) {
            if (isOutput) {
                consumeStdout(buffer.data(), static_cast<std::size_t>(count));
            } else {
                consumeStderr(buffer.data(), static_cast<std::size_t>(count));
            }
            return;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
        fd.reset();
        std::lock_guard lock(m_mutex);
        (isOutput ? m_stdoutReachedEOF : m_stderrReachedEOF) = true;
    };

    while (true) {
        if (streamFinished()) {
            // Reading has stopped; only the child's end is still awaited, so it is reaped.
            output.reset();
            errors.reset();
        }
        if (exited && (bothAtEnd() || streamFinished())) break;

        pollfd fds[3];
        nfds_t count = 0;
        int outputIndex = -1, errorsIndex = -1, exitIndex = -1;
        if (output.isOpen()) {
            outputIndex = static_cast<int>(count);
            fds[count++] = pollfd{output.get(), POLLIN, 0};
        }
        if (errors.isOpen()) {
            errorsIndex = static_cast<int>(count);
            fds[count++] = pollfd{errors.get(), POLLIN, 0};
        }
        if (!exited && processDescriptor.isOpen()) {
            exitIndex = static_cast<int>(count);
            fds[count++] = pollfd{processDescriptor.get(), POLLIN, 0};
        }
        int timeout = -1;
        if (graceEndsAt) timeout = millisecondsUntil(*graceEndsAt);
        if (!exited && !processDescriptor.isOpen())
            timeout = timeout < 0 ? exitPollMilliseconds : std::min(timeout, exitPollMilliseconds);

        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR && errno != EAGAIN) {
            // Nothing left to wait with: end the lines now and reap the child without waiting on pipes.
            finish();
            output.reset();
            errors.reset();
            if (!exited) {
                ::kill(m_pid, SIGTERM);
                std::lock_guard lock(m_mutex);
                int status = 0;
                while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
                }
                m_processExited = true;
            }
            break;
        }
        const auto fired = [&](int index) { return ready > 0 && index >= 0 && fds[index].revents != 0; };
        if (fired(outputIndex)) readFrom(output, true);
        if (fired(errorsIndex)) readFrom(errors, false);

        if (!exited && (fired(exitIndex) || !processDescriptor.isOpen()) && reapIfExited()) {
            exited = true;
            processDescriptor.reset();
            if (!bothAtEnd()) graceEndsAt = SteadyClock::now() + exitGrace;
        }
        if (exited && bothAtEnd()) finish();
        // Output that arrives after the grace is dropped: a grandchild may hold the pipes for ever.
        if (graceEndsAt && SteadyClock::now() >= *graceEndsAt) finish();
    }
}

bool CodexAppServerProcessController::reapIfExited() {
    std::lock_guard lock(m_mutex);
    int status = 0;
    pid_t pid;
    do {
        pid = ::waitpid(m_pid, &status, WNOHANG);
    } while (pid < 0 && errno == EINTR);
    // ECHILD: someone else (a process-wide SIGCHLD handler) reaped it; it has ended either way.
    if (pid == m_pid || pid < 0) m_processExited = true;
    return m_processExited;
}

void CodexAppServerProcessController::consumeStdout(const char* bytes, std::size_t count) {
    std::vector<std::string> lines;
    std::optional<EventStream<std::string>::Continuation> continuation;
    bool overflow = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_streamFinished) return;
        m_stdoutBuffer.append(bytes, count);
        std::size_t lineStart = 0;
        std::size_t scanFrom = m_stdoutScanned;
        while (scanFrom < m_stdoutBuffer.size()) {
            const void* found = std::memchr(m_stdoutBuffer.data() + scanFrom, '\n', m_stdoutBuffer.size() - scanFrom);
            if (found == nullptr) break;
            const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - m_stdoutBuffer.data());
            if (end > lineStart) lines.emplace_back(m_stdoutBuffer, lineStart, end - lineStart);
            lineStart = end + 1;
            scanFrom = lineStart;
        }
        m_stdoutBuffer.erase(0, lineStart);
        m_stdoutScanned = m_stdoutBuffer.size();
        overflow = m_stdoutBuffer.size() > outputLineLimit;
        continuation = m_streamContinuation;
    }
    if (continuation) {
        // One hand-over per chunk: a reader that keeps up is woken once per read, not once per line.
        std::erase_if(lines, [](const std::string& line) { return !isValidUtf8(line); });
        continuation->yieldAll(std::move(lines));
    }
    if (overflow) {
        // Made in its own statement, so no temporary copy of the error outlives the hand-over.
        auto error = std::make_exception_ptr(TolvarineError::commandFailed(
            "Codex app-server wrote an output line longer than 8 MiB; the session was stopped."));
        finish(std::move(error));
    }
}

void CodexAppServerProcessController::consumeStderr(const char* bytes, std::size_t count) {
    std::lock_guard lock(m_mutex);
    if (m_streamFinished) return;
    if (count >= stderrTailLimit) {
        m_stderrBuffer.assign(bytes + (count - stderrTailLimit), stderrTailLimit);
        return;
    }
    m_stderrBuffer.append(bytes, count);
    if (m_stderrBuffer.size() > stderrTailLimit) m_stderrBuffer.erase(0, m_stderrBuffer.size() - stderrTailLimit);
}

void CodexAppServerProcessController::finish(std::exception_ptr error) {
    std::string rest;
    std::optional<EventStream<std::string>::Continuation> continuation;
    {
        std::lock_guard lock(m_mutex);
        if (m_streamFinished) return;
        m_streamFinished = true;
        rest = std::exchange(m_stdoutBuffer, {});
        m_stdoutScanned = 0;
        continuation = std::exchange(m_streamContinuation, std::nullopt);
    }
    if (!continuation) return;
    // A final line without a line feed is not lost.
    if (!error && !rest.empty() && isValidUtf8(rest)) continuation->yield(std::move(rest));
    continuation->finish(std::move(error));
}

}  // namespace tolvarine
