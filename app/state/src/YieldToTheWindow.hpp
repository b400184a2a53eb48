// Lowers the calling worker's thread below the window's: where every core is busy, the window goes first; on a free
// core the work runs as fast as before. The thread ends with its work; a process it starts inherits the priority.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvarine {

inline void yieldToTheWindow() {
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) return;
    // Best effort: a thread that cannot be lowered works at the window's priority.
    (void)::setpriority(PRIO_PROCESS, thread, std::min(current + 10, 19));
}

}  // namespace tolvarine
