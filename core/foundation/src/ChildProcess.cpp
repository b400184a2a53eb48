#include "foundation/ChildProcess.hpp"

#include "ChildGuard.hpp"
#include "foundation/ChildReaper.hpp"
#include "foundation/Paths.hpp"
#include "foundation/ProcessTable.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace tolvarine {
namespace {

constexpr std::array<std::string_view, 1> withheldVariables = {"TOLVARINE_PROJECT_SECRET"};

bool isWithheld(std::string_view entry) {
    for (const auto name : withheldVariables) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
    }
    return false;
}

// One report of the guard; the size read, 0 at the channel's end, or -1 with errno.
ssize_t receive(const FileDescriptor& channel, ChildGuard::Report& report, int flags) {
    ssize_t got;
    do {
        got = ::recv(channel.get(), &report, sizeof report, flags);
    } while (got < 0 && errno == EINTR && (flags & MSG_DONTWAIT) == 0);
    return got;
}

bool isReadable(const FileDescriptor& fd) {
    pollfd ready{fd.get(), POLLIN, 0};
    return fd.isOpen() && ::poll(&ready, 1, 0) > 0;
}

// Whether `guard`, a child of ours not reaped yet, has ended; `end` is its process descriptor, if any.
bool guardEnded(pid_t guard, const FileDescriptor& end) {
    if (end.isOpen()) return isReadable(end);
    siginfo_t info{};
    // ECHILD: an application that ignores SIGCHLD has its children reaped by the system.
    return ::waitid(P_PID, static_cast<id_t>(guard), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == guard;
}

}  // namespace

std::vector<std::string> childEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!isWithheld(*entry)) environment.emplace_back(*entry);
    }
    return environment;
}

ChildProcess ChildProcess::spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                 const std::optional<std::string>& workingDirectory, Input input) {
    // The system reads every one of these as a C string: a NUL would silently cut it (a prompt, a path)
    // and start the program with something other than what the caller asked for.
    const auto holdsNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    const std::string shownName = executable.substr(0, executable.find('\0'));
    if (holdsNul(executable) || (workingDirectory && holdsNul(*workingDirectory))) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "Could not launch " + shownName + ": its path or folder holds a NUL byte");
    }
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (holdsNul(arguments[index])) {
            throw std::system_error(
                EINVAL, std::generic_category(),
                "Could not launch " + shownName + ": argument " + std::to_string(index + 1) + " holds a NUL byte");
        }
    }
    Pipe out = Pipe::make();
    Pipe err = Pipe::make();
    std::optional<Pipe> in;
    if (input == Input::pipe) in = Pipe::make();
    // Our ends only (each pipe end is its own open file description), set before the start so that
    // nothing can fail once a child exists.
    setNonBlocking(out.readEnd);
    setNonBlocking(err.readEnd);
    if (in) setNonBlocking(in->writeEnd);

    std::string path = executable;
    if (!path.empty() && path.front() != '/') path = standardizedPath(path);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    auto environment = childEnvironment();
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    ChildProcess child;
    int error = 0;
    int channel[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) error = errno;
    FileDescriptor ours(channel[0]);
    FileDescriptor guardEnd(channel[1]);
    if (error == 0) {
        // The child leads a group of its own (ending it ends whatever it started, and a signal meant for
        // the application's own group, a terminal's Ctrl-C, does not reach it), gets its three streams and
        // nothing else, and a fresh signal state: the caller's thread may block signals (a blocked SIGTERM
        // would defeat a time-out or a stop) and the application may ignore SIGPIPE.
        ChildGuard::Plan plan;
        plan.path = path.c_str();
        plan.argv = argv.data();
        plan.envp = envp.data();
        plan.workingDirectory = workingDirectory ? workingDirectory->c_str() : nullptr;
        plan.input = in ? in->readEnd.get() : -1;
        plan.output = out.writeEnd.get();
        plan.error = err.writeEnd.get();
        plan.channel = guardEnd.get();
        child.m_guard = ChildGuard::start(plan, child.m_guardMemory);
        if (child.m_guard < 0) error = errno;
    }
    guardEnd.reset();
    if (error == 0) {
        // The guard reports once the child runs, or why it could not start.
        ChildGuard::Report report;
        if (receive(ours, report, 0) == static_cast<ssize_t>(sizeof report) &&
            report.kind == ChildGuard::Report::launched) {
            child.m_pid = report.value;
            child.m_channel = std::move(ours);
        } else {
            error = report.kind == ChildGuard::Report::notLaunched ? report.value : ECHILD;
            ours.reset();
            child.waitForGuard();
        }
    }
    if (error != 0) {
        std::string what = "Could not launch " + executable;
        if (workingDirectory && !isDirectory(*workingDirectory)) what += " in " + *workingDirectory;
        throw std::system_error(error, std::generic_category(), what);
    }

    child.standardOutput = std::move(out.readEnd);
    child.standardError = std::move(err.readEnd);
    if (in) child.standardInput = std::move(in->writeEnd);
    // A descriptor that becomes readable when the child ends lets one poll wait for output and the end at
    // once: the channel, on which the guard reports the end at once and which then stays readable (the
    // guard sends nothing more).
    const int watch = ::fcntl(child.m_channel.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (watch >= 0) child.processDescriptor = FileDescriptor(watch);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : standardInput(std::move(other.standardInput)),
      standardOutput(std::move(other.standardOutput)),
      standardError(std::move(other.standardError)),
      processDescriptor(std::move(other.processDescriptor)),
      m_pid(std::exchange(other.m_pid, -1)),
      m_guard(std::exchange(other.m_guard, -1)),
      m_guardMemory(std::exchange(other.m_guardMemory, nullptr)),
      m_channel(std::move(other.m_channel)),
      m_guardEnd(std::move(other.m_guardEnd)),
      m_reaped(std::exchange(other.m_reaped, false)),
      m_groupGone(std::exchange(other.m_groupGone, false)),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_escaped(std::exchange(other.m_escaped, {})) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess discarded(std::move(*this));
        standardInput = std::move(other.standardInput);
        standardOutput = std::move(other.standardOutput);
        standardError = std::move(other.standardError);
        processDescriptor = std::move(other.processDescriptor);
        m_pid = std::exchange(other.m_pid, -1);
        m_guard = std::exchange(other.m_guard, -1);
        m_guardMemory = std::exchange(other.m_guardMemory, nullptr);
        m_channel = std::move(other.m_channel);
        m_guardEnd = std::move(other.m_guardEnd);
        m_reaped = std::exchange(other.m_reaped, false);
        m_groupGone = std::exchange(other.m_groupGone, false);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_escaped = std::exchange(other.m_escaped, {});
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (!isOwned() && reapGuardIfEnded()) return;
    try {
        if (isOwned()) {
            std::move(*this).endGroupBy(std::chrono::steady_clock::now());
        } else {
            // Ended by itself: its guard is reaped once it has ended, after what the child left behind,
            // which is left alone.
            ChildReaper::shared().adopt(std::move(*this), std::chrono::steady_clock::time_point::max());
        }
    } catch (...) {
        // No reaper to take it (out of memory or threads): kill it here rather than leave it running. Its
        // guard ends what it holds once the channel is closed.
        if (isOwned()) signalAll(SIGKILL);
        m_channel.reset();
        if (m_guard > 0) waitForGuard();
    }
}

void ChildProcess::signalAll(int signal) {
    if (m_pid <= 0) return;
    // Until the child is reaped its id cannot be reused, and while it runs its descendants are still
    // linked to it; once it has ended they belong to another parent and only the remembered ones count.
    if (!m_reaped) {
        // From the guard: it inherits the descendants whose parent ended, the child's children included
        // once the child has ended.
        for (const auto& descendant : ProcessTable::descendants(ProcessTable::read(), m_guard > 0 ? m_guard : m_pid)) {
            if (descendant.group == m_pid) continue;
            const std::pair known(descendant.pid, descendant.startTime);
            if (std::find(m_escaped.begin(), m_escaped.end(), known) == m_escaped.end()) m_escaped.push_back(known);
        }
    }
    if (!groupGone()) ::kill(-m_pid, signal);
    for (const auto& [pid, startTime] : m_escaped) {
        const auto now = ProcessTable::read(pid);
        if (!now || now->startTime != startTime || !now->live()) continue;
        // A descendant that leads a group of its own may have started further members in it.
        if (now->group == pid) ::kill(-pid, signal);
        ::kill(pid, signal);
    }
}

std::optional<std::int32_t> ChildProcess::reapIfExited() {
    if (m_pid <= 0) return std::nullopt;
    if (m_reaped) return m_status;
    ChildGuard::Report report;
    const ssize_t got = receive(m_channel, report, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
    m_reaped = true;
    processDescriptor.reset();
    if (got == static_cast<ssize_t>(sizeof report) && report.kind == ChildGuard::Report::ended) {
        // A child ended by a signal reports the signal's number, so a child killed after its time-out
        // reads 9.
        m_status = report.value;
        if (report.staysOn != 0) {
            const char release = ChildGuard::release;
            ::send(m_channel.get(), &release, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            // Readable once the guard, our own child, has ended.
            const long pidfd = ::syscall(SYS_pidfd_open, m_guard, 0);
            if (pidfd >= 0) m_guardEnd = FileDescriptor(static_cast<int>(pidfd));
        } else {
            m_groupGone = true;
        }
    }
    // No report: the guard was killed from outside, and the child's status cannot be known. Else the
    // guard reaps the child and ends, or stays on for what the child left behind; it is reaped later.
    if (!m_status) {
        m_status = -1;
        waitForGuard();
    }
    return m_status;
}

bool ChildProcess::reapGuardIfEnded() {
    if (m_guard <= 0) return true;
    // A guard whose child left nothing behind ends at once; one that stays on is watched until it ends.
    if (!m_groupGone && !guardEnded(m_guard, m_guardEnd)) return false;
    waitForGuard();
    return true;
}

bool ChildProcess::groupGone() const {
    if (m_groupGone) return true;
    if (m_reaped || !m_channel.isOpen()) return false;
    // A report not read yet says so too: the guard sends it before it reaps the child.
    ChildGuard::Report report;
    return receive(m_channel, report, MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof report) &&
           report.kind == ChildGuard::Report::ended && report.staysOn == 0;
}

void ChildProcess::waitForGuard() {
    // Closing the channel first, with its copy that watches for the end: a guard not told to end yet
    // takes the channel's end for the application's.
    m_channel.reset();
    processDescriptor.reset();
    // ECHILD: an application that ignores SIGCHLD has its children reaped by the system.
    while (::waitpid(m_guard, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_guard = -1;
    m_guardEnd.reset();
    ChildGuard::freeMemory(std::exchange(m_guardMemory, nullptr));
}

void ChildProcess::forget() {
    m_pid = -1;
    m_guard = -1;
    m_guardEnd.reset();
    // The guard may still run on its memory.
    m_guardMemory = nullptr;
    m_channel.reset();
}

bool ChildProcess::hasLiveMembers() const {
    if (m_pid <= 0) return false;
    if (!groupGone() && processGroupHasLiveMembers(m_pid)) return true;
    for (const auto& [pid, startTime] : m_escaped) {
        const auto now = ProcessTable::read(pid);
        if (now && now->startTime == startTime && now->live()) return true;
    }
    return false;
}

void ChildProcess::endGroupBy(std::chrono::steady_clock::time_point killAt) && {
    // A reaped child is still handed over while members of its group live on.
    if (m_pid <= 0 || (m_reaped && !hasLiveMembers())) return;
    standardInput.reset();
    standardOutput.reset();
    standardError.reset();
    ChildReaper::shared().adopt(std::move(*this), killAt);
}

bool processGroupHasLiveMembers(pid_t group) {
    if (group <= 0) return false;
    if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
    // The group exists; it may hold only zombies whose parent never reaps them (an orphan's new parent
    // need not be a reaping init), so look at each member's state.
    const auto table = ProcessTable::read();
    return std::any_of(table.begin(), table.end(),
                       [&](const ProcessTable::Entry& entry) { return entry.group == group && entry.live(); });
}

}  // namespace tolvarine
