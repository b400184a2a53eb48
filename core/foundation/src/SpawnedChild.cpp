#include "foundation/SpawnedChild.hpp"

#include "foundation/Paths.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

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

SpawnedChild SpawnedChild::spawn(const std::string& executable, const std::vector<std::string>& arguments,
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
            throw std::system_error(EINVAL, std::generic_category(),
                                    "Could not launch " + shownName + ": argument " + std::to_string(index + 1) +
                                        " holds a NUL byte");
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
    if (error == 0) error = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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

    SpawnedChild child;
    if (error == 0) error = ::posix_spawn(&child.pid, path.c_str(), actions, attributes, argv.data(), envp.data());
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
    const long pidfd = ::syscall(SYS_pidfd_open, child.pid, 0);
    if (pidfd >= 0) child.processDescriptor = FileDescriptor(static_cast<int>(pidfd));
    return child;
}

}  // namespace tolvarine
