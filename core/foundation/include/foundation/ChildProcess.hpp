// A child process in a process group of its own, started with its three standard streams on pipes: the
// one way the core starts an outside program.
#pragma once

#include "foundation/FileDescriptor.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {

/// Owns one started child: its process id (which is also the id of its process group) and the
/// descriptors the caller has not taken yet. Everything the child starts stays in that group unless it
/// leaves it on purpose, so ending the group ends the commands an agent left behind too.
///
/// Each child runs under a guard of its own, a small process between the application and the child that
/// reports the child's status and ends the child's group and every descendant it has inherited when the
/// application dies without running any code (SIGKILL, a crash): nothing the application started outlives
/// it, also descendants in a session of their own, and descendants still running after the child ended.
/// Callers see the child alone: its id, group, streams and status.
///
/// Destroying a child that has not been reaped hands it to the `ChildReaper`, which kills its group at
/// once and reaps it: no child outlives its owner, and none is left a zombie.
class ChildProcess {
public:
    enum class Input { nullDevice, pipe };

    /// The writing end of the child's standard input (Input::pipe only), non-blocking.
    FileDescriptor standardInput;
    /// The reading ends of the child's standard output and error, non-blocking.
    FileDescriptor standardOutput;
    FileDescriptor standardError;
    /// Readable once the child has ended (also before it is reaped), and from then on.
    FileDescriptor processDescriptor;

    /// Starts `executable` as given (no PATH search, no shell; a relative path is relative to the
    /// application's current folder) with exactly `arguments`, in `workingDirectory` when given, as the
    /// leader of a new process group, with a clean signal state, only its three standard streams and the
    /// `childEnvironment()`. A child given no input reads /dev/null rather than competing for the
    /// application's own terminal. Throws std::system_error ("Could not launch <executable>[ in
    /// <folder>]: <reason>") when it cannot start, also when the path, folder or an argument holds a NUL
    /// byte; nothing is left behind then.
    static ChildProcess spawn(const std::string& executable, const std::vector<std::string>& arguments,
                              const std::optional<std::string>& workingDirectory, Input input);

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    /// True once the child was started and not yet reaped.
    bool isOwned() const { return m_pid > 0 && !m_reaped; }
    bool reaped() const { return m_reaped; }

    /// Sends `signal` to every process of the child's group, and to the descendants that left it (a
    /// command an agent started in a session of its own): while the child runs, they are looked up and
    /// remembered, so a later signal still reaches them after the child is gone. Does nothing once none
    /// of them is left.
    void signalAll(int signal);

    /// Reaps the child when it has ended and returns its termination status as the platform reports
    /// it: the exit status, or the signal's number for a child ended by a signal. -1 when the status
    /// cannot be known because its guard was ended from outside. Nothing while the child runs. The
    /// child's id, which names its group, stays taken until it is reaped here, or until it has ended with
    /// nothing of its group left, which `signalAll` and `hasLiveMembers` then know.
    std::optional<std::int32_t> reapIfExited();

    /// The status once reaped (see `reapIfExited`).
    std::optional<std::int32_t> terminationStatus() const { return m_status; }

    /// True while a process of the child's group, or a remembered descendant that left it, is alive
    /// (zombies, which a group keeps until their parent reaps them, do not count).
    bool hasLiveMembers() const;

    /// Hands the child to the `ChildReaper`: its group and remembered descendants get SIGKILL at
    /// `killAt` unless no live member is left by then, and the child is reaped when it ends. Returns at once; does
    /// nothing when the child was reaped and nothing of its group lives on. The caller sends SIGTERM first when the
    /// child is to be asked politely.
    void endGroupBy(std::chrono::steady_clock::time_point killAt) &&;

private:
    friend class ChildReaper;
    // Leaves the child to the system without reaping it, and lets its guard go, which then ends what it
    // holds: only for the application's last moments.
    void forget();
    // After the child was reaped its guard ends, at once or after descendants the child left behind; it
    // is reaped here once it has ended. True when no guard is left.
    bool reapGuardIfEnded();
    // Waits for the guard to end; closing the channel tells a guard still watching to end what it holds.
    void waitForGuard();
    // The child ended with nothing of its group left, and its guard reaps it at once: its id, which named
    // the group, may soon name another process.
    bool groupGone() const;

    pid_t m_pid = -1;
    pid_t m_guard = -1;
    // What the guard runs on, given back once it is reaped.
    void* m_guardMemory = nullptr;
    // The socket pair end through which the guard reports; open while the guard runs, since its end tells
    // the guard that the application is gone.
    FileDescriptor m_channel;
    // Readable once a guard staying on for what the child left behind has ended.
    FileDescriptor m_guardEnd;
    bool m_reaped = false;
    bool m_groupGone = false;
    std::optional<std::int32_t> m_status;
    // Descendants outside the child's group, by id and start time, so a reused id is never signalled.
    std::vector<std::pair<pid_t, std::uint64_t>> m_escaped;
};

/// True while a process of group `group` is alive; see `ChildProcess::groupHasLiveMembers`.
bool processGroupHasLiveMembers(pid_t group);

/// The environment every child gets: the application's own, without the variables that hold the
/// workbench's own secrets (the cloud sync secret "TOLVARINE_PROJECT_SECRET"). Provider keys stay, since
/// agents need them.
std::vector<std::string> childEnvironment();

}  // namespace tolvarine
