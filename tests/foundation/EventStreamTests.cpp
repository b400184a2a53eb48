#include "foundation/EventStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace tolvarine;

TEST(EventStream, DeliversInOrderThenTheErrorOnceThenNothing) {
    auto [stream, continuation] = EventStream<int>::make();
    std::thread producer([continuation] {
        for (int value = 0; value < 1000; ++value) continuation.yield(value);
        continuation.finish(std::make_exception_ptr(std::runtime_error("broke")));
        EXPECT_FALSE(continuation.yield(1000));
    });
    for (int expected = 0; expected < 1000; ++expected) EXPECT_EQ(stream.next(), expected);
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_EQ(stream.next(), std::nullopt);
    producer.join();
}

TEST(EventStream, TheTerminationActionRunsOnceWhicheverEndComesFirst) {
    std::atomic<int> runs = 0;
    {
        auto [stream, continuation] = EventStream<int>::make();
        continuation.onTermination([&] { ++runs; });
        continuation.finish();
        stream.cancel();
        continuation.finish();
    }
    EXPECT_EQ(runs, 1);
    {
        auto [stream, continuation] = EventStream<int>::make();
        continuation.onTermination([&] { ++runs; });
        continuation.yield(1);
        stream.cancel();  // The consumer goes away: the buffered value is dropped.
        EXPECT_TRUE(continuation.isTerminated());
        EXPECT_FALSE(continuation.yield(2));
        continuation.finish();
        EXPECT_EQ(stream.next(), std::nullopt);
    }
    EXPECT_EQ(runs, 2);
    {
        auto [stream, continuation] = EventStream<int>::make();
        continuation.onTermination([&] { ++runs; });
    }  // Destroying the consumer's end abandons the stream.
    EXPECT_EQ(runs, 3);
}

TEST(EventStream, AWaitingReaderWakesOnStopAndOnCancelFromAnotherThread) {
    auto [stream, continuation] = EventStream<int>::make();
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_EQ(stream.next(stop.get_token()), std::nullopt);
    stopper.join();
    EXPECT_FALSE(continuation.isTerminated());

    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.cancel();
    });
    EXPECT_EQ(stream.next(), std::nullopt);
    canceller.join();
}
