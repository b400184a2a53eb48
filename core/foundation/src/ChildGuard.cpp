#include "ChildGuard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

// Everything here runs in the guard, a fork of a process with many threads: system calls only, on the
// stack and on what the plan holds; nothing allocates, locks or throws.
namespace tolvarine {
namespace {

// Also sent when only the thread that forked the guard ends, so it is taken as a hint to look.
constexpr int parentDeathSignal = SIGHUP;
// While ending everything: how long to wait for a killed process to end before looking again.
constexpr int endCheckMilliseconds = 50;

void closeRange(unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    // A kernel without close_range: one by one, up to the descriptor limit.
    rlimit limit{};
    unsigned highest = 65535;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < highest) {
        highest = static_cast<unsigned>(limit.rlim_cur);
    }
    for (unsigned fd = first; fd <= last && fd <= highest; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor the fork copied from the workbench except the channel and the child's streams:
// the guard must hold no pipe end of another run (its reader would wait for the end) and no lock.
void closeAllBut(const ChildGuard::Plan& plan) {
    int kept[4];
    int count = 0;
    const auto keep = [&](int fd) {
        if (fd < 0) return;
        int at = count++;
        while (at > 0 && kept[at - 1] > fd) {
            kept[at] = kept[at - 1];
            --at;
        }
        kept[at] = fd;
    };
    keep(plan.channel);
    for (const int fd : plan.streams) keep(fd);
    unsigned next = 0;
    for (int index = 0; index < count; ++index) {
        const auto fd = static_cast<unsigned>(kept[index]);
        if (fd > next) closeRange(next, fd - 1);
        next = fd + 1;
    }
    closeRange(next, ~0U);
}

// Calls `visit` with the id of each child of the guard (alive, or ended and not reaped yet). The list may
// miss a child that comes or goes while it is read; callers look again until nothing is left.
template <class Visit>
void forEachChild(Visit visit) {
    const int list = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (list < 0) return;
    char buffer[256];
    pid_t pid = 0;
    bool inNumber = false;
    while (true) {
        const ssize_t count = ::read(list, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (ssize_t at = 0; at < count; ++at) {
            const char c = buffer[at];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                inNumber = true;
            } else if (inNumber) {
                visit(pid);
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) visit(pid);
    ::close(list);
}

void send(int channel, const ChildGuard::Report& report) {
    while (::send(channel, &report, sizeof report, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void drainSignals(int signals, bool& parentSignalled) {
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == static_cast<unsigned>(parentDeathSignal)) parentSignalled = true;
    }
}

// Reaps every child that has ended; true when the guard has no child left at all.
bool reapAll() {
    while (true) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        if (pid < 0 && errno == EINTR) continue;
        return pid < 0 && errno == ECHILD;
    }
}

// The workbench is gone: kills the child's group and every process the guard has inherited (each with
// its group, which only it can have made, since its id is still taken), and again whatever comes to the
// guard as their parents end, until no child is left.
[[noreturn]] void endEverything(pid_t child, bool childReaped, int signals) {
    // Unreaped, the child still holds its group's id.
    if (!childReaped) ::kill(-child, SIGKILL);
    while (true) {
        forEachChild([](pid_t pid) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        });
        if (reapAll()) ::_exit(0);
        pollfd ended{signals, POLLIN, 0};
        ::poll(&ended, 1, endCheckMilliseconds);
        bool ignored = false;
        drainSignals(signals, ignored);
    }
}

}  // namespace

void ChildGuard::run(const Plan& plan) noexcept {
    closeAllBut(plan);
    // A group of its own: a signal meant for the workbench's group (a terminal's Ctrl-C, a kill of the
    // whole job) leaves the guard to end what the workbench started.
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ::prctl(PR_SET_PDEATHSIG, parentDeathSignal, 0, 0, 0);
    // The workbench died before the signal was set: nothing was started yet.
    if (::getppid() != plan.workbench) ::_exit(0);

    // Every signal has been blocked since before the fork; the two the guard waits for are read from a
    // descriptor. A SIGCHLD that the workbench ignores would have the system reap the guard's children.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    ::sigaction(SIGCHLD, &defaults, nullptr);
    ::sigaction(parentDeathSignal, &defaults, nullptr);
    sigset_t watched;
    ::sigemptyset(&watched);
    ::sigaddset(&watched, SIGCHLD);
    ::sigaddset(&watched, parentDeathSignal);
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        send(plan.channel, Report{Report::notLaunched, errno, 0, 0});
        ::_exit(0);
    }

    pid_t child = -1;
    const int error = ::posix_spawn(&child, plan.path, plan.actions, plan.attributes, plan.argv, plan.envp);
    for (const int fd : plan.streams) {
        if (fd >= 0) ::close(fd);
    }
    if (error != 0) {
        send(plan.channel, Report{Report::notLaunched, error, 0, 0});
        ::_exit(0);
    }
    send(plan.channel, Report{Report::launched, child, 0, 0});

    bool childEnded = false;
    bool released = false;
    bool staysOn = false;
    while (true) {
        pollfd fds[2] = {{plan.channel, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) {
                const timespec pause{0, 10'000'000};
                ::nanosleep(&pause, nullptr);
            }
            continue;
        }
        if (fds[1].revents != 0) {
            bool parentSignalled = false;
            drainSignals(signals, parentSignalled);
            if (parentSignalled && ::getppid() != plan.workbench) endEverything(child, released, signals);
            if (released) {
                if (reapAll()) ::_exit(0);
            } else {
                // Descendants the guard inherited that ended; the child stays unreaped until the release.
                forEachChild([child](pid_t pid) {
                    if (pid != child) ::waitpid(pid, nullptr, WNOHANG);
                });
            }
            siginfo_t status{};
            if (!childEnded && ::waitid(P_PID, static_cast<id_t>(child), &status, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                status.si_pid == child) {
                childEnded = true;
                // The child's own children came to the guard before the child ended.
                forEachChild([&](pid_t pid) { staysOn = staysOn || pid != child; });
                Report report{Report::ended, status.si_status, status.si_code == CLD_EXITED ? 0 : 1, staysOn ? 1 : 0};
                send(plan.channel, report);
            }
        }
        if (fds[0].revents != 0) {
            char command = 0;
            const ssize_t got = ::recv(plan.channel, &command, 1, MSG_DONTWAIT);
            if (got == 1 && command == release && childEnded && !released) {
                released = true;
                ::waitpid(child, nullptr, 0);
                if (!staysOn || reapAll()) ::_exit(0);
            } else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                endEverything(child, released, signals);
            }
        }
    }
}

}  // namespace tolvarine
