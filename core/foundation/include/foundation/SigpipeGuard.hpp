// Keeps a write to a child's pipe from ending the application when the child stopped reading.
#pragma once

#include <signal.h>

namespace tolvarine {

/// Blocks SIGPIPE on the calling thread for its lifetime, so that a write to a pipe nobody reads fails
/// with EPIPE instead; `absorbPending` takes the signal that write raised off the thread again before the
/// mask is restored. The application's own signal disposition is never touched.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    /// Called after a write failed with EPIPE: the kernel queued SIGPIPE for this thread.
    void absorbPending();

private:
    sigset_t m_pipeSet;
    sigset_t m_previousMask;
    bool m_wasPending = false;
};

}  // namespace tolvarine
