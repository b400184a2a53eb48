#include "foundation/ChildProcess.hpp"

#include "foundation/ChildReaper.hpp"
#include "foundation/Paths.hpp"
#include "foundation/ProcessTable.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

    SpawnSetup setup;
    posix_spawn_file_actions_t* actions = &setup.actions;
    posix_spawnattr_t* attributes = &setup.attributes;
    int error = setup.error;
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

    // A fresh signal state: the caller's thread may block signals (a blocked SIGTERM would defeat a
    // time-out or a stop) and the application may ignore SIGPIPE, which a child must not inherit.
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (error == 0) error = posix_spawnattr_setsigmask(attributes, &emptyMask);
    if (error == 0) error = posix_spawnattr_setsigdefault(attributes, &defaults);
    // A group of its own: ending the child ends whatever it started, and a signal meant for the
    // application's own group (a terminal's Ctrl-C) does not reach it.
    if (error == 0) error = posix_spawnattr_setpgroup(attributes, 0);
    if (error == 0) {
        error = posix_spawnattr_setflags(attributes,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }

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
    if (error == 0) error = ::posix_spawn(&child.m_pid, path.c_str(), actions, attributes, argv.data(), envp.data());
    if (error != 0) {
        std::string what = "Could not launch " + executable;
        if (workingDirectory && !isDirectory(*workingDirectory)) what += " in " + *workingDirectory;
        throw std::system_error(error, std::generic_category(), what);
    }

    child.standardOutput = std::move(out.readEnd);
    child.standardError = std::move(err.readEnd);
    if (in) child.standardInput = std::move(in->writeEnd);
    // A descriptor that becomes readable when the child ends lets one poll wait for output and the end at
    // once. Through syscall(): the C library's header for it lacks C linkage on some systems.
    const long pidfd = ::syscall(SYS_pidfd_open, child.m_pid, 0);
    if (pidfd >= 0) child.processDescriptor = FileDescriptor(static_cast<int>(pidfd));
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : standardInput(std::move(other.standardInput)),
      standardOutput(std::move(other.standardOutput)),
      standardError(std::move(other.standardError)),
      processDescriptor(std::move(other.processDescriptor)),
      m_pid(std::exchange(other.m_pid, -1)),
      m_reaped(std::exchange(other.m_reaped, false)),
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
        m_reaped = std::exchange(other.m_reaped, false);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_escaped = std::exchange(other.m_escaped, {});
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (!isOwned()) return;
    try {
        std::move(*this).endGroupBy(std::chrono::steady_clock::now());
    } catch (...) {
        // No reaper to take it (out of memory or threads): kill it here rather than leave it running.
        signalAll(SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void ChildProcess::signalAll(int signal) {
    if (m_pid <= 0) return;
    // Until the child is reaped its id cannot be reused, and while it runs its descendants are still
    // linked to it; once it has ended they belong to another parent and only the remembered ones count.
    if (!m_reaped) {
        for (const auto& descendant : ProcessTable::descendants(ProcessTable::read(), m_pid)) {
            if (descendant.group == m_pid) continue;
            const std::pair known(descendant.pid, descendant.startTime);
            if (std::find(m_escaped.begin(), m_escaped.end(), known) == m_escaped.end()) m_escaped.push_back(known);
        }
    }
    ::kill(-m_pid, signal);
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
    int status = 0;
    pid_t pid;
    do {
        pid = ::waitpid(m_pid, &status, WNOHANG);
    } while (pid < 0 && errno == EINTR);
    if (pid == 0) return std::nullopt;
    m_reaped = true;
    // A child ended by a signal reports the signal's number, so a child killed after its time-out reads 9.
    if (pid == m_pid && WIFEXITED(status)) {
        m_status = WEXITSTATUS(status);
    } else if (pid == m_pid && WIFSIGNALED(status)) {
        m_status = WTERMSIG(status);
    } else {
        // ECHILD: someone else (a process-wide SIGCHLD disposition) took the status; it has ended anyway.
        m_status = -1;
    }
    processDescriptor.reset();
    return m_status;
}

bool ChildProcess::hasLiveMembers() const {
    if (m_pid <= 0) return false;
    if (processGroupHasLiveMembers(m_pid)) return true;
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
