// Bounded parallelism for independent pieces of one job: a fixed number of threads that take the pieces
// in order as they become free, all joined before the job returns.
#pragma once

#include <cstddef>
#include <functional>

namespace tolvarine {

/// The machine's hardware threads, at least 1 and at most `cap`.
std::size_t availableParallelism(std::size_t cap);

/// Calls `work(index)` once for every index below `count`, on at most `threads` threads at once: the
/// calling thread and up to `threads - 1` threads started for this call and joined before it returns
/// (fewer when the system refuses to start more).
/// Indices are handed out in ascending order. With one thread (or one index) everything runs on the
/// calling thread, in order. When a call throws, no further index is started and the first exception
/// is rethrown once every thread has stopped.
void forEachIndexInParallel(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work);

}  // namespace tolvarine
