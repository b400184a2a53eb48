/*
 * Runs a sync on the background worker against a loopback service that does not answer in time,
 * and checks each way such a sync can end: by cancelling, by the request time-out and by
 * destroying the worker. The fixture supplies the client, the input and the slow service; the
 * result comes back through the completion callback, which fulfils a promise the test waits on. A
 * worker takes one attempt at a time, so a test must call wait before it starts the next.
 */
#include "sync/CloudSyncWorker.hpp"

#include "LoopbackHTTPServer.hpp"
#include "SyncFixtures.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/EnvironmentSecretResolver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

/// A service that takes far longer to answer than any test waits.
class SlowSyncService : public ::testing::Test {
protected:
    GovernedCloudSyncClient client() const {
        return GovernedCloudSyncClient(
            CloudSyncConfiguration{server.url("/"), "proj-1", SecretReference::environment("S")}, "v1",
            std::make_shared<EnvironmentSecretResolver>(std::map<std::string, std::string>{{"S", "k"}}),
            std::make_shared<CurlCloudSyncTransport>());
    }
    CloudSyncTaskInput input() const {
        return CloudSyncTaskInput{syncFixtureTask(), project.string(), syncFixtureVerification(), std::nullopt,
                                  syncFixtureRunControl()};
    }

    TemporaryDirectory project;
    // Five minutes is long enough that the first GET is still open whenever a test cancels it or
    // lets it time out.
    LoopbackHTTPServer server{[](const RecordedHTTPRequest&) { return syncAnswer(404, "", std::chrono::minutes(5)); }};
};

TEST_F(SlowSyncService, ACancelledSyncEndsItsRequestAndSendsNothingMore) {
    CloudSyncWorker worker;
    std::promise<CloudSyncResult> delivered;
    ASSERT_TRUE(
        worker.start(client(), input(), [&](CloudSyncResult result) { delivered.set_value(std::move(result)); }));
    // Cancelling before the request has arrived would test a sync that had not started its
    // transfer; waiting here makes sure that one is in flight.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30)));
    EXPECT_TRUE(worker.isRunning());
    // One attempt at a time.
    EXPECT_FALSE(worker.start(client(), input(), nullptr));

    worker.cancel();
    const auto result = delivered.get_future().get();
    EXPECT_EQ(result.disposition, CloudSyncDisposition::blocked);
    EXPECT_EQ(result.message, "Cloud sync request failed: The request was cancelled.");
    // The promise is fulfilled inside the callback, when the worker may not have finished yet, so
    // isRunning is dependable only after this wait.
    worker.wait();
    EXPECT_FALSE(worker.isRunning());
    // Still the one GET: no PUT followed the cancelled request, and the refused second start sent
    // nothing.
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(SlowSyncService, ASlowServiceMeetsTheRequestTimeOut) {
    auto slow = client();
    // A fifth of a second against an answer that takes five minutes, so the time-out is what ends
    // the request.
    slow.requestTimeoutSeconds = 0.2;
    CloudSyncWorker worker;
    std::promise<CloudSyncResult> delivered;
    ASSERT_TRUE(worker.start(slow, input(), [&](CloudSyncResult result) { delivered.set_value(std::move(result)); }));
    const auto result = delivered.get_future().get();
    EXPECT_EQ(result.disposition, CloudSyncDisposition::blocked);
    EXPECT_TRUE(result.message.starts_with("Cloud sync request failed: ")) << result.message;
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(result.message.find("imed out"), std::string::npos) << result.message;
    worker.wait();

    // The worker takes the next attempt once the last one has completed.
    std::promise<CloudSyncResult> again;
    ASSERT_TRUE(worker.start(slow, input(), [&](CloudSyncResult next) { again.set_value(std::move(next)); }));
    EXPECT_EQ(again.get_future().get().disposition, CloudSyncDisposition::blocked);
}

TEST_F(SlowSyncService, DestroyingTheWorkerCancelsTheRunningSync) {
    // Declared outside the block so that it outlives the worker: the callback may still write to
    // it while the worker is being destroyed.
    std::promise<CloudSyncResult> delivered;
    {
        CloudSyncWorker worker;
        ASSERT_TRUE(
            worker.start(client(), input(), [&](CloudSyncResult result) { delivered.set_value(std::move(result)); }));
        ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30)));
    }
    // The message is that of an explicit cancel, so destruction does not wait for the time-out and
    // still delivers a result.
    EXPECT_EQ(delivered.get_future().get().message, "Cloud sync request failed: The request was cancelled.");
}

}  // namespace
