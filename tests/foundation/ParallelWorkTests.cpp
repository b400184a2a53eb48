/*
 * Runs a callback over a range of indices on several threads and checks coverage, thread count,
 * order and failure. The callbacks record what happened in atomics, or in containers under a lock,
 * and the assertions on these totals follow once the call has returned. The last test also checks
 * the bounds of the suggested thread count.
 */
#include "foundation/ParallelWork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tolvarine;

TEST(ParallelWork, RunsEveryIndexExactlyOnceOnAtMostTheGivenThreads) {
    // A request for 0 threads must still do all the work, on one thread, hence the max with 1
    // below.
    for (const std::size_t threads : {0, 1, 3, 16}) {
        std::vector<std::atomic<int>> runs(500);
        std::mutex mutex;
        std::set<std::thread::id> seen;
        forEachIndexInParallel(runs.size(), threads, [&](std::size_t index) {
            ++runs[index];
            // The counters are atomic, but inserting into a set from several threads needs the
            // lock.
            const std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
        });
        for (const auto& count : runs) EXPECT_EQ(count.load(), 1) << threads;
        EXPECT_LE(seen.size(), std::max<std::size_t>(threads, 1));
    }
    bool ran = false;
    forEachIndexInParallel(0, 4, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(ParallelWork, OneThreadRunsInOrderOnTheCallingThread) {
    // Needs no lock, since a single thread must run all five pieces.
    std::vector<std::size_t> order;
    const auto caller = std::this_thread::get_id();
    forEachIndexInParallel(5, 1, [&](std::size_t index) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(index);
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(ParallelWork, AFailureStopsTheRestAndIsRethrownAfterTheJoin) {
    std::atomic<int> started{0};
    EXPECT_THROW(forEachIndexInParallel(10'000, 4,
                                        [&](std::size_t index) {
                                            ++started;
                                            if (index == 3) throw std::runtime_error("piece 3");
                                            // Long enough that the others cannot finish every piece
                                            // before the failure is seen.
                                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        }),
                 std::runtime_error);
    // With four threads, 10,000 pieces of 1 ms would need at least 2.5 seconds, so a count below
    // the total shows that the failure ended the work early.
    EXPECT_LT(started.load(), 10'000);
    EXPECT_GE(availableParallelism(8), 1u);
    EXPECT_LE(availableParallelism(8), 8u);
    EXPECT_EQ(availableParallelism(0), 1u);
}
