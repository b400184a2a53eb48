/*
 * Blocks SIGPIPE in the current thread while the guard lives, then restores the earlier mask. The
 * guard must end on the thread that made it, and absorbPending() must run before that, or a
 * SIGPIPE raised meanwhile is delivered on unblocking.
 */
#include "foundation/SigpipeGuard.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace tolvarine {

SigpipeGuard::SigpipeGuard() {
    sigemptyset(&m_pipeSet);
    sigaddset(&m_pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    m_wasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_pipeSet, &m_previousMask);
}

SigpipeGuard::~SigpipeGuard() {
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

void SigpipeGuard::absorbPending() {
    if (m_wasPending) return;  // Not ours to take: it was there before the guard.
    const timespec noWait{0, 0};
    while (::sigtimedwait(&m_pipeSet, nullptr, &noWait) < 0 && errno == EINTR) {
    }
}

}  // namespace tolvarine
