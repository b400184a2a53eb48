// Bounded parallelism with results taken in submission order: items run on a fixed set of worker
// threads while one consumer takes their results back in the order it submitted them. Work whose
// outcome depends on order (limits counted across a sequence, for instance) stays deterministic while
// the per-item work runs in parallel.
#pragma once

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tolvarine {

/// One consumer thread submits items and takes results; `work` runs on the pool's threads and may
/// run for several items at once, so it must be safe to call concurrently. The consumer decides how
/// far it lets submissions run ahead of what it has taken (`pending`), which bounds the memory held
/// by finished but untaken results.
template <typename Item, typename Result>
class OrderedWorkPool {
public:
    /// The number of worker threads for the processors the process may run on, at least 1 and at most
    /// `maximum`.
    static std::size_t defaultThreadCount(std::size_t maximum = 16) {
        // The processors this process may run on: more threads than those only take turns.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const auto processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                    ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                                    : std::size_t{std::thread::hardware_concurrency()};
        return std::clamp<std::size_t>(processors, 1, std::max<std::size_t>(maximum, 1));
    }

    /// Starts `threadCount` worker threads (at least one).
    OrderedWorkPool(std::size_t threadCount, std::function<Result(Item&)> work) : m_work(std::move(work)) {
        const auto count = std::max<std::size_t>(threadCount, 1);
        m_threads.reserve(count);
        for (std::size_t index = 0; index < count; ++index) m_threads.emplace_back([this] { runWorker(); });
    }

    /// Items not yet started are dropped; items running finish first and their results are discarded.
    ~OrderedWorkPool() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_workAvailable.notify_all();
        for (auto& thread : m_threads) thread.join();
    }

    OrderedWorkPool(const OrderedWorkPool&) = delete;
    OrderedWorkPool& operator=(const OrderedWorkPool&) = delete;

    void submit(Item item) {
        {
            std::lock_guard lock(m_mutex);
            m_slots.emplace_back(std::move(item));
        }
        m_workAvailable.notify_one();
    }

    /// Items submitted and not yet taken.
    std::size_t pending() const {
        std::lock_guard lock(m_mutex);
        return m_slots.size();
    }

    /// The result of the oldest item not yet taken, waiting for it; rethrows what its work threw.
    /// Must not be called while nothing is pending.
    Result takeNext() {
        std::unique_lock lock(m_mutex);
        m_resultReady.wait(lock, [this] { return m_slots.front().done; });
        Slot slot = std::move(m_slots.front());
        m_slots.pop_front();
        ++m_firstSequence;
        lock.unlock();
        if (slot.error) std::rethrow_exception(slot.error);
        return std::move(*slot.result);
    }

private:
    struct Slot {
        explicit Slot(Item value) : item(std::move(value)) {}

        Item item;
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };

    void runWorker() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_workAvailable.wait(lock,
                                 [this] { return m_stopping || m_nextToStart < m_firstSequence + m_slots.size(); });
            if (m_stopping) return;
            // A deque keeps references to its elements valid across push_back, and a slot is popped
            // only once done, so the worker may use it unlocked.
            Slot& slot = m_slots[static_cast<std::size_t>(m_nextToStart - m_firstSequence)];
            ++m_nextToStart;
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(m_work(slot.item));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            slot.result = std::move(result);
            slot.error = error;
            slot.done = true;
            m_resultReady.notify_all();
        }
    }

    std::function<Result(Item&)> m_work;
    mutable std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_resultReady;
    std::deque<Slot> m_slots;
    // The sequence number of m_slots.front(), and of the next slot a worker starts.
    std::uint64_t m_firstSequence = 0;
    std::uint64_t m_nextToStart = 0;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads;
};

}  // namespace tolvarine
