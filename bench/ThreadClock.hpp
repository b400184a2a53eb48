// The calling thread's own processor time: beside a step's wall time it tells the thread's work from the waits
// a loaded machine adds.
#pragma once

#include <time.h>

namespace tolvarine::bench {

/// The processor time the calling thread has used so far, in milliseconds.
inline double threadProcessorMilliseconds() {
    timespec spent{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
}

}  // namespace tolvarine::bench
