/*
 * Spreads calls for the indexes 0 to count - 1 over several threads, the calling one included, and
 * returns when all have finished. Threads draw the next index from a shared counter, so slow items
 * do not hold up the others; work must therefore bear being called concurrently.
 */
#include "foundation/ParallelWork.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvarine {

// The system may report 0 when it does not know; the result is still at least 1, also for a cap of
// 0.
std::size_t availableParallelism(std::size_t cap) {
    const std::size_t hardware = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hardware, 1, std::max<std::size_t>(cap, 1));
}

void forEachIndexInParallel(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work) {
    // No more workers than items: 8 threads for 3 items make 3, and a count of 0 makes none.
    const std::size_t workers = std::min(std::max<std::size_t>(threads, 1), count);
    if (workers <= 1) {
        for (std::size_t index = 0; index < count; ++index) work(index);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr firstError;
    const auto run = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) return;
            try {
                work(index);
            } catch (...) {
                const std::lock_guard lock(errorMutex);
                if (!firstError) firstError = std::current_exception();
                // Other threads see this before drawing their next index; calls already running
                // are finished, not interrupted.
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    {
        // Leaving this block joins the threads, so firstError can be read afterwards without the
        // lock.
        std::vector<std::jthread> started;
        started.reserve(workers - 1);
        for (std::size_t worker = 1; worker < workers; ++worker) {
            // A thread the system refuses leaves its share to the threads already running.
            try {
                started.emplace_back(run);
            } catch (const std::system_error&) {
                break;
            }
        }
        run();
    }
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace tolvarine
