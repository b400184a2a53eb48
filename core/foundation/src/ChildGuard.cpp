#include "ChildGuard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>

// Starts a process that runs `function(argument)` on a stack of its own and ends with its result, by the
// system call `number`: clone3 with `first` its arguments and `second` their size, or clone with `first`
// the flags and `second` the stack's top. In the caller, returns the new process's id or minus the error
// number. The C library's clone() would set errno, the starting thread's, and the thread sanitizer wraps
// it to treat the new process as a fork, which it is not here.
extern "C" long tolvarineStartProcess(long number, long first, long second, int (*function)(void*), void* argument);

#if defined(__x86_64__)
__asm__(
    ".text\n"
    ".globl tolvarineStartProcess\n"
    ".hidden tolvarineStartProcess\n"
    ".type tolvarineStartProcess, @function\n"
    "tolvarineStartProcess:\n"
    "    mov %rdi, %rax\n"
    "    mov %rsi, %rdi\n"
    "    mov %rdx, %rsi\n"
    "    xor %edx, %edx\n"
    "    xor %r10d, %r10d\n"
    "    mov %rcx, %r9\n"
    "    syscall\n"
    "    test %rax, %rax\n"
    "    jnz 1f\n"
    "    xor %ebp, %ebp\n"
    "    mov %r8, %rdi\n"
    "    call *%r9\n"
    "    mov %eax, %edi\n"
    "    mov $231, %eax\n"
    "    syscall\n"
    "    hlt\n"
    "1:  ret\n"
    ".size tolvarineStartProcess, .-tolvarineStartProcess\n");
#elif defined(__aarch64__)
__asm__(
    ".text\n"
    ".globl tolvarineStartProcess\n"
    ".hidden tolvarineStartProcess\n"
    ".type tolvarineStartProcess, %function\n"
    "tolvarineStartProcess:\n"
    "    mov x9, x3\n"
    "    mov x10, x4\n"
    "    mov x8, x0\n"
    "    mov x0, x1\n"
    "    mov x1, x2\n"
    "    mov x2, xzr\n"
    "    mov x3, xzr\n"
    "    mov x4, xzr\n"
    "    svc #0\n"
    "    cbnz x0, 1f\n"
    "    mov x29, xzr\n"
    "    mov x30, xzr\n"
    "    mov x0, x10\n"
    "    blr x9\n"
    "    mov x8, #94\n"
    "    svc #0\n"
    "    brk #0\n"
    "1:  ret\n"
    ".size tolvarineStartProcess, .-tolvarineStartProcess\n");
#endif

// The guard and the child before its exec share the workbench's memory and the thread pointer of the
// thread that started them, while that thread and the others run on: their code is kept free of the
// sanitizers' instrumentation and calls no other code (no constructor, no library function, which an
// unoptimised build does not inline), and makes system calls directly, never through the C library's
// wrappers, which set errno in the starting thread's state. The one call into the C library is clone(),
// which sets errno only when it fails, while the starting thread waits for the guard's report.
#if defined(__clang__)
// Clang's no_sanitize still has each function call the thread sanitizer at its entry and exit.
#define TOLVARINE_GUARD_CODE \
    __attribute__((disable_sanitizer_instrumentation, no_sanitize("address", "thread", "undefined")))
#else
#define TOLVARINE_GUARD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))
#endif

namespace tolvarine {
namespace {

// Also sent when only the thread that started the guard ends, so it is taken as a hint to look.
constexpr int parentDeathSignal = SIGHUP;
// While ending everything: how long to wait for a killed process to end before looking again.
constexpr long endCheckNanoseconds = 50'000'000;
constexpr std::size_t guardStackBytes = 32 * 1024;
constexpr std::size_t childStackBytes = 16 * 1024;
// The kernel's signal set, as its system calls take it.
constexpr long kernelSignalSetBytes = 8;

// The kernel's struct clone_args, as clone3 takes it.
struct CloneArguments {
    std::uint64_t flags = 0;
    std::uint64_t pidfd = 0;
    std::uint64_t childTid = 0;
    std::uint64_t parentTid = 0;
    std::uint64_t exitSignal = 0;
    std::uint64_t stack = 0;
    std::uint64_t stackSize = 0;
    std::uint64_t tls = 0;
};
// Resets every handled signal to its default in the new process (Linux 5.5).
constexpr std::uint64_t cloneClearHandlers = 0x100000000ULL;

struct State {
    ChildGuard::Plan plan;
    pid_t workbench = 0;
    pid_t guard = 0;
    char* childStackTop = nullptr;
    // Started without the workbench's handlers.
    bool handlersCleared = false;
    // Set by the child when it could not start.
    volatile int childError = 0;
};

// The kernel's struct sigaction, which differs from the C library's.
struct KernelSignalAction {
    void* handler;
    unsigned long flags;
    void* restorer;
    std::uint64_t mask;
};

template <class Value>
TOLVARINE_GUARD_CODE inline long word(Value value) {
    if constexpr (std::is_null_pointer_v<Value>) {
        return 0;
    } else if constexpr (std::is_pointer_v<Value>) {
        return reinterpret_cast<long>(value);
    } else {
        return static_cast<long>(value);
    }
}

// A system call, made directly; its result, or minus the error number.
TOLVARINE_GUARD_CODE inline long call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                                      long f = 0) {
#if defined(__x86_64__)
    long result;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return result;
#elif defined(__aarch64__)
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    register long x5 __asm__("x5") = f;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory", "cc");
    return x0;
#else
#error "The child guard makes its system calls directly; add this architecture's calling sequence."
#endif
}

template <class... Arguments>
TOLVARINE_GUARD_CODE inline long sys(long number, Arguments... arguments) {
    return call(number, word(arguments)...);
}

[[noreturn]] TOLVARINE_GUARD_CODE inline void exitNow(int status) {
    while (true) sys(SYS_exit_group, status);
}

// Waits up to `nanoseconds`, or until `fd` (when not -1) is readable.
TOLVARINE_GUARD_CODE void waitFor(long nanoseconds, int fd) {
    const timespec timeout{0, nanoseconds};
    pollfd entry{fd, POLLIN, 0};
    sys(SYS_ppoll, fd >= 0 ? &entry : nullptr, fd >= 0 ? 1 : 0, &timeout, nullptr, kernelSignalSetBytes);
}

TOLVARINE_GUARD_CODE void closeRange(unsigned first, unsigned last) {
    if (first > last) return;
    if (sys(SYS_close_range, first, last, 0) == 0) return;
    // A kernel without close_range: one by one, up to the descriptor limit.
    rlimit limit;
    unsigned highest = 65535;
    if (sys(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.rlim_cur < highest) {
        highest = static_cast<unsigned>(limit.rlim_cur);
    }
    for (unsigned fd = first; fd <= last && fd <= highest; ++fd) sys(SYS_close, fd);
}

// Closes every descriptor the guard got from the workbench except the channel and the child's streams:
// the guard must hold no pipe end of another run (its reader would wait for the end) and no lock.
TOLVARINE_GUARD_CODE void closeAllBut(const ChildGuard::Plan& plan) {
    int kept[4];
    int count = 0;
    const int wanted[4] = {plan.channel, plan.input, plan.output, plan.error};
    for (const int fd : wanted) {
        if (fd < 0) continue;
        int at = count++;
        while (at > 0 && kept[at - 1] > fd) {
            kept[at] = kept[at - 1];
            --at;
        }
        kept[at] = fd;
    }
    unsigned next = 0;
    for (int index = 0; index < count; ++index) {
        const auto fd = static_cast<unsigned>(kept[index]);
        if (fd > next) closeRange(next, fd - 1);
        next = fd + 1;
    }
    closeRange(next, ~0U);
}

// A constant: built on the stack, it would be zeroed by a call to memset, which a sanitizer's runtime takes
// over with code that writes to the starting thread's state.
constexpr KernelSignalAction defaultAction{nullptr, 0, nullptr, 0};

// The workbench's handlers would run on the guard's stack, in the workbench's memory: every signal the
// workbench handles takes its default (unless the guard started without them), as do SIGCHLD (ignored,
// it would have the system reap the guard's children) and SIGPIPE, which the child must not inherit
// ignored. Other ignored signals stay ignored.
TOLVARINE_GUARD_CODE void resetHandlers(bool cleared) {
    sys(SYS_rt_sigaction, SIGCHLD, &defaultAction, nullptr, kernelSignalSetBytes);
    sys(SYS_rt_sigaction, SIGPIPE, &defaultAction, nullptr, kernelSignalSetBytes);
    if (cleared) return;
    for (int number = 1; number <= 64; ++number) {
        if (number == SIGKILL || number == SIGSTOP || number == SIGCHLD || number == SIGPIPE) continue;
        KernelSignalAction current;
        if (sys(SYS_rt_sigaction, number, nullptr, &current, kernelSignalSetBytes) != 0) continue;
        if (current.handler != reinterpret_cast<void*>(SIG_DFL) &&
            current.handler != reinterpret_cast<void*>(SIG_IGN)) {
            sys(SYS_rt_sigaction, number, &defaultAction, nullptr, kernelSignalSetBytes);
        }
    }
}

enum class Visit { reapEnded, kill };

// Reaps the child when it has ended, or kills it and its group; true when it was reaped.
TOLVARINE_GUARD_CODE bool visitChild(Visit visit, pid_t pid) {
    if (visit == Visit::reapEnded) return sys(SYS_wait4, pid, nullptr, WNOHANG, nullptr) == pid;
    // An unreaped child's id is taken, so a group of that id is one the child made.
    sys(SYS_kill, -pid, SIGKILL);
    sys(SYS_kill, pid, SIGKILL);
    return false;
}

// Visits each child of the guard (alive, or ended and not reaped) but `except`; the number of them left
// unreaped. The list may miss a child that comes or goes while it is read; callers look again until
// nothing is left.
TOLVARINE_GUARD_CODE int visitChildren(Visit visit, pid_t except) {
    const long list = sys(SYS_openat, AT_FDCWD, "/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (list < 0) return 0;
    int left = 0;
    char buffer[256];
    pid_t pid = 0;
    bool inNumber = false;
    bool atEnd = false;
    while (!atEnd) {
        long count = sys(SYS_read, list, buffer, sizeof buffer);
        if (count == -EINTR) continue;
        // The end of the list ends its last number.
        atEnd = count <= 0;
        if (atEnd) {
            count = 1;
            buffer[0] = ' ';
        }
        for (long at = 0; at < count; ++at) {
            const char c = buffer[at];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                inNumber = true;
            } else if (inNumber) {
                if (pid != except && !visitChild(visit, pid)) ++left;
                pid = 0;
                inNumber = false;
            }
        }
    }
    sys(SYS_close, list);
    return left;
}

// Sends a report, laid out as ChildGuard::Report (whose constructor is not the guard's to call).
TOLVARINE_GUARD_CODE void report(int channel, std::int32_t kind, std::int32_t value, std::int32_t bySignal = 0,
                                 std::int32_t staysOn = 0) {
    static_assert(sizeof(ChildGuard::Report) == 4 * sizeof(std::int32_t));
    const std::int32_t message[4] = {kind, value, bySignal, staysOn};
    while (sys(SYS_sendto, channel, message, sizeof message, MSG_NOSIGNAL, nullptr, 0) == -EINTR) {
    }
}

// Reads the pending signals; true when the parent-death signal was among them.
TOLVARINE_GUARD_CODE bool drainSignals(int signals) {
    bool parentSignalled = false;
    signalfd_siginfo info;
    while (sys(SYS_read, signals, &info, sizeof info) == static_cast<long>(sizeof info)) {
        if (info.ssi_signo == static_cast<unsigned>(parentDeathSignal)) parentSignalled = true;
    }
    return parentSignalled;
}

// Reaps every child that has ended; true when the guard has no child left at all.
TOLVARINE_GUARD_CODE bool reapAll() {
    while (true) {
        const long pid = sys(SYS_wait4, -1, nullptr, WNOHANG, nullptr);
        if (pid > 0 || pid == -EINTR) continue;
        return pid == -ECHILD;
    }
}

// The workbench is gone: kills the child's group and every process the guard has inherited, with their
// groups, and again whatever comes to the guard as their parents end, until no child is left.
[[noreturn]] TOLVARINE_GUARD_CODE void endEverything(pid_t child, bool childReaped, int signals) {
    // Unreaped, the child still holds its group's id.
    if (!childReaped) sys(SYS_kill, -child, SIGKILL);
    while (true) {
        visitChildren(Visit::kill, 0);
        if (reapAll()) exitNow(0);
        waitFor(endCheckNanoseconds, signals);
        drainSignals(signals);
    }
}

// The child, on the guard's stack for children, until its exec; the guard waits meanwhile.
TOLVARINE_GUARD_CODE int startChild(void* argument) {
    auto* state = static_cast<State*>(argument);
    const ChildGuard::Plan& plan = state->plan;
    long result = sys(SYS_setpgid, 0, 0);
    // Killed with the guard, should anyone kill the guard itself.
    if (result == 0) result = sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (result == 0 && sys(SYS_getppid) != state->guard) result = -ESRCH;
    if (result == 0 && plan.input >= 0) {
        result = sys(SYS_dup3, plan.input, STDIN_FILENO, 0);
    } else if (result == 0) {
        const long null = sys(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY, 0);
        result = null < 0 ? null : 0;
        if (null > STDIN_FILENO) {
            result = sys(SYS_dup3, null, STDIN_FILENO, 0);
            sys(SYS_close, null);
        }
    }
    if (result >= 0) result = sys(SYS_dup3, plan.output, STDOUT_FILENO, 0);
    if (result >= 0) result = sys(SYS_dup3, plan.error, STDERR_FILENO, 0);
    if (result >= 0 && plan.workingDirectory != nullptr) result = sys(SYS_chdir, plan.workingDirectory);
    // A fresh signal mask; every other descriptor is close-on-exec.
    const std::uint64_t none = 0;
    if (result >= 0) result = sys(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kernelSignalSetBytes);
    if (result >= 0) result = sys(SYS_execve, plan.path, plan.argv, plan.envp);
    state->childError = result < 0 ? static_cast<int>(-result) : EINVAL;
    exitNow(127);
}

TOLVARINE_GUARD_CODE int runGuard(void* argument) {
    auto* state = static_cast<State*>(argument);
    const ChildGuard::Plan& plan = state->plan;
    const std::uint64_t all = ~std::uint64_t{0};
    sys(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, kernelSignalSetBytes);
    closeAllBut(plan);
    // A group of its own: a signal meant for the workbench's group (a terminal's Ctrl-C, a kill of the
    // whole job) leaves the guard to end what the workbench started.
    sys(SYS_setpgid, 0, 0);
    sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    sys(SYS_prctl, PR_SET_PDEATHSIG, parentDeathSignal, 0, 0, 0);
    // The workbench died before the signal was set: nothing was started yet.
    if (sys(SYS_getppid) != state->workbench) exitNow(0);
    resetHandlers(state->handlersCleared);
    // Every signal stays blocked (a blocked signal is queued even when its disposition ignores it); the two
    // the guard waits for are read from a descriptor.
    const std::uint64_t watched = (std::uint64_t{1} << (SIGCHLD - 1)) | (std::uint64_t{1} << (parentDeathSignal - 1));
    const long signals = sys(SYS_signalfd4, -1, &watched, kernelSignalSetBytes, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        report(plan.channel, ChildGuard::Report::notLaunched, static_cast<std::int32_t>(-signals));
        exitNow(0);
    }

    state->guard = static_cast<pid_t>(sys(SYS_getpid));
    state->childError = 0;
    const long started = tolvarineStartProcess(SYS_clone, CLONE_VM | CLONE_VFORK | SIGCHLD,
                                               reinterpret_cast<long>(state->childStackTop), &startChild, state);
    const pid_t child = started < 0 ? -1 : static_cast<pid_t>(started);
    const int streams[3] = {plan.input, plan.output, plan.error};
    for (const int fd : streams) {
        if (fd >= 0) sys(SYS_close, fd);
    }
    if (child < 0 || state->childError != 0) {
        // A child that could not start has ended; the guard has no other.
        if (child > 0) sys(SYS_wait4, child, nullptr, 0, nullptr);
        report(plan.channel, ChildGuard::Report::notLaunched,
               child < 0 ? static_cast<int>(-started) : state->childError);
        exitNow(0);
    }
    report(plan.channel, ChildGuard::Report::launched, child);

    const auto signalsFd = static_cast<int>(signals);
    bool childEnded = false;
    bool released = false;
    bool staysOn = false;
    while (true) {
        pollfd fds[2];
        fds[0] = pollfd{plan.channel, POLLIN, 0};
        fds[1] = pollfd{signalsFd, POLLIN, 0};
        const long ready = sys(SYS_ppoll, fds, 2, nullptr, nullptr, kernelSignalSetBytes);
        if (ready < 0) {
            if (ready != -EINTR) waitFor(10'000'000, -1);
            continue;
        }
        if (fds[1].revents != 0) {
            if (drainSignals(signalsFd) && sys(SYS_getppid) != state->workbench) {
                endEverything(child, released, signalsFd);
            }
            if (released) {
                if (reapAll()) exitNow(0);
            } else {
                // Descendants the guard inherited that ended are reaped; the child stays unreaped until the
                // release. The child's own children came to the guard before the child ended.
                siginfo_t status;
                const bool ends = !childEnded &&
                                  sys(SYS_waitid, P_PID, child, &status, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0 &&
                                  status.si_pid == child;
                const bool othersLeft = visitChildren(Visit::reapEnded, child) > 0;
                if (ends) {
                    childEnded = true;
                    staysOn = othersLeft;
                    report(plan.channel, ChildGuard::Report::ended, status.si_status,
                           status.si_code == CLD_EXITED ? 0 : 1, staysOn ? 1 : 0);
                    // Nothing of the child's group is left: the report tells the workbench so before the
                    // child's id is given up, and nothing needs the guard any more. Else the guard sends
                    // nothing more: the end of its sending leaves the channel readable for good.
                    if (!staysOn) {
                        sys(SYS_wait4, child, nullptr, 0, nullptr);
                        exitNow(0);
                    }
                    sys(SYS_shutdown, plan.channel, SHUT_WR);
                }
            }
        }
        if (fds[0].revents != 0) {
            char command = 0;
            const long got = sys(SYS_recvfrom, plan.channel, &command, 1, MSG_DONTWAIT, nullptr, nullptr);
            if (got == 1 && command == ChildGuard::release && childEnded && !released) {
                released = true;
                sys(SYS_wait4, child, nullptr, 0, nullptr);
                if (!staysOn || reapAll()) exitNow(0);
            } else if (got == 0 || (got < 0 && got != -EAGAIN && got != -EINTR)) {
                endEverything(child, released, signalsFd);
            }
        }
    }
}

std::size_t pageBytes() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t roundedToPages(std::size_t bytes) {
    const auto page = pageBytes();
    return (bytes + page - 1) / page * page;
}

// One page that faults at the bottom, the child's stack, then the guard's stack with the state on top.
std::size_t memoryBytes() {
    return pageBytes() + roundedToPages(childStackBytes) + roundedToPages(guardStackBytes + sizeof(State));
}

// Memory of guards that have ended, kept for the next ones: a new mapping costs system calls, page faults
// and, when it is given back, a flush of every processor's address cache.
class SpareMemory {
public:
    void* take() {
        std::lock_guard lock(m_mutex);
        return m_count > 0 ? m_spares[--m_count] : nullptr;
    }
    // False when there is no room: the caller unmaps it.
    bool keep(void* memory) {
        std::lock_guard lock(m_mutex);
        if (m_count == m_spares.size()) return false;
        m_spares[m_count++] = memory;
        return true;
    }

private:
    std::mutex m_mutex;
    std::array<void*, 8> m_spares{};
    std::size_t m_count = 0;
};

SpareMemory& spareMemory() {
    static SpareMemory spares;
    return spares;
}

}  // namespace

pid_t ChildGuard::start(const Plan& plan, void*& memory) {
    const auto bytes = memoryBytes();
    void* base = spareMemory().take();
    if (base == nullptr) {
        base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return -1;
        ::mprotect(base, pageBytes(), PROT_NONE);
    }
    auto* begin = static_cast<char*>(base);
    const auto stateOffset = (bytes - sizeof(State)) / alignof(std::max_align_t) * alignof(std::max_align_t);
    auto* state = new (begin + stateOffset) State;
    state->plan = plan;
    state->workbench = ::getpid();
    state->childStackTop = begin + pageBytes() + roundedToPages(childStackBytes);
    char* guardStackTop = begin + stateOffset / 16 * 16;

    // The guard starts with every signal blocked, so no handler of the workbench ever runs in it, and
    // where the kernel can, without the workbench's handlers at all.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    CloneArguments arguments;
    arguments.flags = CLONE_VM | cloneClearHandlers;
    arguments.exitSignal = SIGCHLD;
    arguments.stack = reinterpret_cast<std::uint64_t>(state->childStackTop);
    arguments.stackSize = static_cast<std::uint64_t>(guardStackTop - state->childStackTop);
    state->handlersCleared = true;
    long guard =
        tolvarineStartProcess(SYS_clone3, reinterpret_cast<long>(&arguments), sizeof arguments, &runGuard, state);
    if (guard == -ENOSYS || guard == -EINVAL) {
        // A kernel before 5.5.
        state->handlersCleared = false;
        guard = tolvarineStartProcess(SYS_clone, CLONE_VM | SIGCHLD, reinterpret_cast<long>(guardStackTop), &runGuard,
                                      state);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (guard < 0) {
        freeMemory(base);
        errno = static_cast<int>(-guard);
        return -1;
    }
    memory = base;
    return static_cast<pid_t>(guard);
}

void ChildGuard::freeMemory(void* memory) {
    if (memory != nullptr && !spareMemory().keep(memory)) ::munmap(memory, memoryBytes());
}

}  // namespace tolvarine
