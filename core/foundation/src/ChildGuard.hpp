// The small process that stands between the workbench and each child it starts, so that nothing the child
// started outlives a workbench that dies without running any code (SIGKILL, a crash).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace tolvarine {

/// A process of its own that shares the workbench's memory (a clone, not a copy: starting one copies no
/// page table, and it holds no copy of pages the workbench changes later). It never execs, and it runs
/// beside the workbench's threads on a stack of its own, so it calls no function of the C library that
/// touches the calling thread's state (errno, locks, the sanitizers' records): only system calls, made
/// directly, on what its plan holds, prepared before it starts; it allocates nothing.
///
/// The guard leads a process group of its own, is a subreaper (a descendant whose parent ends comes to
/// it, not to init) and holds a parent-death signal. It starts the child as the plan says (the child
/// holds a parent-death signal for the guard in turn) and tells the workbench over its channel (a socket
/// pair) the child's id or why it could not start. Then:
/// - When the child ends, the guard sends its status, and nothing more: the channel stays readable from
///   then on, which is how the workbench waits for the end. When nothing the child started is left (no
///   descendant came to the guard), it then reaps the child and ends: the workbench has the report, which
///   says so, before the child's id, which also named its group, is given up. Else it keeps the child
///   unreaped, so its id cannot be reused while the workbench may still signal the group, until the
///   workbench answers `release`; then it reaps the child and stays on until the descendants have ended,
///   so that a crash ends them too, reaping them.
/// - When the workbench dies, the channel reaches its end (the workbench holds the other end until the
///   guard has ended), or the parent-death signal comes and the parent process is really gone (the signal
///   also comes when only the thread that started the guard ends). The guard then kills the child's group
///   and everything it has inherited, and their groups, until nothing is left, and ends.
class ChildGuard {
public:
    struct Plan {
        const char* path = nullptr;
        char* const* argv = nullptr;
        char* const* envp = nullptr;
        /// Null: the workbench's current folder.
        const char* workingDirectory = nullptr;
        /// The child's ends of its standard streams, close-on-exec and above 2; `input` -1 for /dev/null.
        int input = -1;
        int output = -1;
        int error = -1;
        /// The guard's end of the channel, close-on-exec.
        int channel = -1;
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

    /// Starts a guard for `plan`, whose strings and descriptors stay valid until the guard has reported
    /// the launch. Returns the guard's id and sets `memory` to what it runs on, which `freeMemory` gives
    /// back once the guard has been reaped; -1 with errno set when it cannot start.
    static pid_t start(const Plan& plan, void*& memory);
    static void freeMemory(void* memory);
};

}  // namespace tolvarine
