// The small process that stands between the workbench and each child it starts, so that nothing the child
// started outlives a workbench that dies without running any code (SIGKILL, a crash).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <array>
#include <cstdint>

namespace tolvarine {

/// Forked, never exec'd, by the thread that starts a child. The workbench may run many threads, so from the
/// fork on the guard calls only async-signal-safe functions (system calls, and posix_spawn, which the C
/// library makes of a clone and system calls) on what the plan holds, all prepared before the fork; it
/// allocates nothing, takes no lock and uses no stream.
///
/// The guard leads a process group of its own, is a subreaper (a descendant whose parent ends comes to
/// it, not to init) and holds a parent-death signal. It starts the child as the plan says and tells the
/// workbench over its channel (a socket pair) the child's id or why it could not start. Then:
/// - When the child ends, the guard sends its status without reaping it, so the child's id, which is also
///   its group's, cannot be reused before the workbench has read the status. The workbench answers
///   `release`; the guard reaps the child and ends, unless descendants the child left behind still run:
///   then it stays on until they have ended, so that a crash ends them too, and reaps them.
/// - When the workbench dies, the channel reaches its end (the workbench holds the other end, and closes
///   it only after a release), or the parent-death signal comes and the parent process is really gone
///   (the signal also comes when only the thread that forked the guard ends). The guard then kills the
///   child's group and everything it has inherited, and their groups, until nothing is left, and ends.
class ChildGuard {
public:
    struct Plan {
        const char* path = nullptr;
        char* const* argv = nullptr;
        char* const* envp = nullptr;
        const posix_spawn_file_actions_t* actions = nullptr;
        const posix_spawnattr_t* attributes = nullptr;
        /// The workbench's process id, read before the fork.
        pid_t workbench = 0;
        /// The guard's end of the channel.
        int channel = -1;
        /// The child's ends of its standard streams (-1 when absent): the guard holds them only until the
        /// child has them.
        std::array<int, 3> streams{-1, -1, -1};
    };

    /// What the guard tells the workbench; one message per packet.
    struct Report {
        enum Kind : std::int32_t { launched = 1, notLaunched = 2, ended = 3 };
        std::int32_t kind = 0;
        /// launched: the child's id; notLaunched: the error number; ended: the exit status, or the number of
        /// the signal that ended the child.
        std::int32_t value = 0;
        /// ended: 1 when a signal ended the child.
        std::int32_t bySignal = 0;
        /// ended: 1 when descendants the child left behind still run, so that the guard stays on after the
        /// release until they have ended.
        std::int32_t staysOn = 0;
    };

    /// The one byte the workbench sends once it has read the child's status.
    static constexpr char release = 'r';

    ChildGuard() = delete;

    /// Runs the guard in the process the fork made; never returns.
    [[noreturn]] static void run(const Plan& plan) noexcept;
};

}  // namespace tolvarine
