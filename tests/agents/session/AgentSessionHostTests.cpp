#include "agentsession/AgentSessionHost.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace tolvarine;

namespace {

// A controller whose "child" is a flag the conversation waits on.
struct FakeController {
    std::mutex mutex;
    std::condition_variable changed;
    bool terminated = false;
    std::atomic<int> terminations = 0;

    void terminate() {
        ++terminations;
        std::lock_guard lock(mutex);
        terminated = true;
        changed.notify_all();
    }

    bool stopped() {
        std::lock_guard lock(mutex);
        return terminated;
    }

    // Waits for terminate or `stop`; throws AgentSessionCancelled like a conversation that found its
    // child stopped.
    void waitForStop(std::stop_token stop) {
        std::unique_lock lock(mutex);
        while (!terminated && !stop.stop_requested()) changed.wait_for(lock, std::chrono::milliseconds(5));
        throw AgentSessionCancelled{};
    }
};

using Host = AgentSessionHost<FakeController, int>;

std::size_t one(const int&) {
    return 1;
}

std::vector<int> readAll(EventStream<int>& stream, std::string* error = nullptr) {
    std::vector<int> values;
    try {
        while (auto value = stream.next()) values.push_back(*value);
    } catch (const std::exception& failure) {
        if (error) *error = failure.what();
    }
    return values;
}

TEST(AgentSessionHost, AStreamEndsOnceWithTheConversationsOutcomeAndTheChildStopped) {
    Host host;
    auto controller = std::make_shared<FakeController>();
    auto stream = host.start(
        controller,
        [](FakeController&, SessionEventWriter<int>& events, std::stop_token) {
            for (int value = 0; value < 1000; ++value) events.yield(value);
        },
        one);
    EXPECT_EQ(readAll(stream).size(), 1000u);
    EXPECT_TRUE(controller->stopped());

    std::string error;
    auto failing = host.start(
        std::make_shared<FakeController>(),
        [](FakeController&, SessionEventWriter<int>& events, std::stop_token) {
            events.yield(7);
            throw std::runtime_error("agent broke");
        },
        one);
    EXPECT_EQ(readAll(failing, &error), std::vector<int>{7});
    EXPECT_EQ(error, "agent broke");
}

TEST(AgentSessionHost, ANewerSessionCancelAndTheConsumerLeavingEachStopTheSessionQuietly) {
    Host host;
    const auto waiting = [](FakeController& controller, SessionEventWriter<int>& events, std::stop_token stop) {
        events.yield(1);
        events.flush();
        controller.waitForStop(stop);
    };
    auto first = std::make_shared<FakeController>();
    auto firstStream = host.start(first, waiting, one);
    EXPECT_EQ(firstStream.next(), 1);
    auto second = std::make_shared<FakeController>();
    auto secondStream = host.start(second, waiting, one);
    EXPECT_EQ(readAll(firstStream), std::vector<int>{});  // Replaced: ends without error.
    EXPECT_TRUE(first->stopped());

    EXPECT_EQ(secondStream.next(), 1);
    host.cancel();
    EXPECT_EQ(readAll(secondStream), std::vector<int>{});
    EXPECT_TRUE(second->stopped());

    auto third = std::make_shared<FakeController>();
    {
        auto dropped = host.start(third, waiting, one);
        EXPECT_EQ(dropped.next(), 1);
    }
    for (int attempt = 0; attempt < 1000 && !third->stopped(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(third->stopped());
}

// A consumer that stops reading holds the conversation back instead of letting events pile up; the
// conversation goes on when the consumer reads again, and destroying the host releases it.
TEST(AgentSessionHost, ASlowConsumerHoldsTheConversationBack) {
    std::atomic<int> produced = 0;
    std::optional<EventStream<int>> stream;
    {
        Host host;
        stream = host.start(
            std::make_shared<FakeController>(),
            [&](FakeController&, SessionEventWriter<int>& events, std::stop_token) {
                for (int value = 0; value < 10'000'000; ++value) {
                    events.yield(value);
                    ++produced;
                }
            },
            [](const int&) { return std::size_t{1024}; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The stream holds at most about twice its capacity, plus one batch.
        EXPECT_LT(produced.load(), 4 * 1024 + 2 * 256);
        EXPECT_EQ(stream->next(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GT(produced.load(), 1024);
    }  // The host stops the session and joins its thread.
    std::size_t rest = 0;
    while (stream->next()) ++rest;
    EXPECT_LT(rest, 10'000'000u);
}

}  // namespace
