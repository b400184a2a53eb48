/*
 * Submits integers to a pool of worker threads and takes the results back one at a time, checking
 * order, failures and shutdown. Each take must match the oldest item not yet taken, whichever
 * worker finished first. Shutdown is observed through atomic counters that outlive the pool.
 */
#include "foundation/OrderedWorkPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace tolvarine;

TEST(OrderedWorkPool, ResultsComeBackInSubmissionOrderWhateverOrderTheyFinishIn) {
    // Earlier items take longer, so they finish after later ones.
    OrderedWorkPool<int, int> pool(4, [](int& item) {
        // Item 0 sleeps 50 * 20 = 1000 microseconds and item 49 only 20; item 50 starts again at
        // 1000.
        std::this_thread::sleep_for(std::chrono::microseconds((50 - item % 50) * 20));
        return item * item;
    });
    std::vector<int> results;
    for (int item = 0; item < 200; ++item) {
        pool.submit(item);
        // Taking while submitting keeps at most 8 items outstanding after each round; the loop
        // below drains those left.
        if (pool.pending() > 8) results.push_back(pool.takeNext());
    }
    while (pool.pending() > 0) results.push_back(pool.takeNext());
    ASSERT_EQ(results.size(), 200u);
    for (int item = 0; item < 200; ++item) EXPECT_EQ(results[static_cast<std::size_t>(item)], item * item);
}

TEST(OrderedWorkPool, AnItemsExceptionIsRethrownWhenItsResultIsTakenAndLaterItemsStillComeBack) {
    OrderedWorkPool<int, int> pool(2, [](int& item) {
        if (item == 1) throw std::runtime_error("item 1 failed");
        return item;
    });
    for (int item = 0; item < 3; ++item) pool.submit(item);
    EXPECT_EQ(pool.takeNext(), 0);
    // The failing take also consumes item 1, so the next one yields item 2.
    EXPECT_THROW(pool.takeNext(), std::runtime_error);
    EXPECT_EQ(pool.takeNext(), 2);
    EXPECT_EQ(pool.pending(), 0u);
}

TEST(OrderedWorkPool, DestroyingThePoolDropsItemsNotStartedAndWaitsForThoseRunning) {
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    {
        OrderedWorkPool<int, int> pool(2, [&](int& item) {
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
            return item;
        });
        for (int item = 0; item < 100; ++item) pool.submit(item);
        EXPECT_EQ(pool.takeNext(), 0);
    }
    // The pool's destructor has returned, so a difference here would mean an item was abandoned
    // halfway.
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_LT(started.load(), 100);
}

TEST(OrderedWorkPool, TheDefaultThreadCountIsBetweenOneAndTheMaximum) {
    using Pool = OrderedWorkPool<int, int>;
    EXPECT_GE(Pool::defaultThreadCount(3), 1u);
    EXPECT_LE(Pool::defaultThreadCount(3), 3u);
    EXPECT_EQ(Pool::defaultThreadCount(0), 1u);
}
