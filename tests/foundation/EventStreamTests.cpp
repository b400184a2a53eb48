/*
 * Exercises a stream that carries values from a producer's continuation to a consumer's next(),
 * usually across two threads. Values arrive in order, and the end, whether finish, an error,
 * cancel or destruction of the stream, is final for both sides. A stream made with a capacity
 * makes yieldAll wait, while offer never waits and reports fullness instead. Stop tokens end a
 * single wait without ending the stream.
 */
#include "foundation/EventStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace tolvarine;

TEST(EventStream, DeliversInOrderThenTheErrorOnceThenNothing) {
    auto [stream, continuation] = EventStream<int>::make();
    // The continuation is captured by copy; the copy feeds the same stream.
    std::thread producer([continuation] {
        for (int value = 0; value < 1000; ++value) continuation.yield(value);
        continuation.finish(std::make_exception_ptr(std::runtime_error("broke")));
        EXPECT_FALSE(continuation.yield(1000));
    });
    for (int expected = 0; expected < 1000; ++expected) EXPECT_EQ(stream.next(), expected);
    // The error waits behind the buffered values and is thrown once; after that the stream just
    // reads as ended.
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
        // Cancelling and finishing again after the first end must not run the action a second
        // time.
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
        // The pause gives the reader time to start waiting; the result is the same if it has not.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_EQ(stream.next(stop.get_token()), std::nullopt);
    stopper.join();
    // The stop ended only that one call, so the same stream can be reused for the cancel case
    // below.
    EXPECT_FALSE(continuation.isTerminated());

    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.cancel();
    });
    EXPECT_EQ(stream.next(), std::nullopt);
    canceller.join();
}

TEST(EventStream, ABoundedStreamHoldsItsProducerBackUntilTheConsumerTakes) {
    auto [stream, continuation] = EventStream<int>::make(4);
    std::atomic<int> accepted = 0;
    std::thread producer([&, continuation] {
        for (int value = 0; value < 100; ++value) {
            std::vector<int> one{value};
            // Returns false once the stream has ended, which lets the thread exit instead of
            // looping on.
            if (!continuation.yieldAll(std::move(one), std::stop_token())) return;
            ++accepted;
        }
        continuation.finish();
    });
    // Nothing is taken yet, so the count cannot pass 4; the pause only gives the producer time to
    // reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(accepted.load(), 4);  // Full: the producer waits.
    for (int expected = 0; expected < 100; ++expected) EXPECT_EQ(stream.next(), expected);
    EXPECT_EQ(stream.next(), std::nullopt);
    producer.join();
}

TEST(EventStream, AWaitingProducerGivesUpOnStopAndWhenTheConsumerLeaves) {
    auto [stream, continuation] = EventStream<int>::make(1);
    // Fills the single place, so that both yieldAll calls below have to wait.
    ASSERT_TRUE(continuation.yield(0));
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    // The stop withdraws this value but leaves the stream open, so the next call waits again until
    // the cancel.
    EXPECT_FALSE(continuation.yieldAll({1}, stop.get_token()));
    stopper.join();

    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.cancel();
    });
    EXPECT_FALSE(continuation.yieldAll({2}, std::stop_token()));
    canceller.join();
}

// A producer that must not wait (it also watches other things) offers values, learns that the stream is
// full, and is told when the consumer has made room. Weights count the units, not the values.
TEST(EventStream, OfferSaysWhenFullAndTheRoomActionSaysWhenToGoOn) {
    using Stream = EventStream<std::string>;
    // Capacity is 10 characters here, since the function weighs each text by its length.
    auto [stream, continuation] = Stream::make(10, [](const std::string& text) { return text.size(); });
    std::atomic<int> rooms = 0;
    continuation.onRoom([&] { ++rooms; });
    EXPECT_EQ(continuation.offer({"abc"}), Stream::Admission::open);
    // 3 + 8 = 11 units exceed 10, so this reports full although the value is kept.
    EXPECT_EQ(continuation.offer({"defghijk"}), Stream::Admission::full);
    EXPECT_EQ(continuation.offer({"x"}), Stream::Admission::full);  // Accepted all the same.
    EXPECT_EQ(rooms.load(), 0);
    EXPECT_EQ(stream.next(), "abc");
    // Taking "abc" lowers the load from 12 to 9 units, below 10, and the action has run by the
    // time next() returns.
    EXPECT_EQ(rooms.load(), 1);
    // Counts values, not weight: two texts remain, worth 9 units.
    EXPECT_EQ(stream.bufferedCount(), 2u);
    // A value heavier than the whole capacity is still admitted; otherwise it could never be
    // delivered.
    EXPECT_EQ(continuation.offer({std::string(50, 'y')}), Stream::Admission::full);  // One large value fits.
    stream.cancel();
    EXPECT_EQ(continuation.offer({"z"}), Stream::Admission::ended);
}
