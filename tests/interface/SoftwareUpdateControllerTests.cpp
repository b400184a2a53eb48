/*
 * Drives update checks through a real curl transport against a loopback HTTP server and reads the
 * outcome the controller publishes. A server's handler builds the canned answer, a worker fetches
 * it, and the outcome comes back through the Qt event loop, so tests that read a fetched result
 * must first run that loop until `isChecking()` turns false. Two tests leave this path: one swaps
 * in a transport that counts calls and throws, the other destroys the controller while its request
 * is still open.
 */
#include "interface/SoftwareUpdateController.hpp"
#include "interface/SoftwareUpdatePolicy.hpp"

#include "LoopbackHTTPServer.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/Text.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace tolvarine;
using test::CannedHTTPResponse;
using test::LoopbackHTTPServer;

namespace {

using namespace std::chrono_literals;

// `version` must begin with its "v": the first character is cut for the archive name, so "v0.38.0"
// gives "0.38.0" there while the release tag keeps "v0.38.0". An empty version would throw from
// `substr`.
std::string manifestBody(const std::string& version, std::int64_t build) {
    Json manifest = Json::object();
    manifest["version"] = version;
    manifest["build"] = build;
    manifest["minimumSystemVersion"] = "12.0";
    manifest["downloadURL"] = "https://" + std::string(SoftwareUpdatePolicy::updateHost) + "/downloads/Tolvarine-" +
                              version.substr(1) + "-" + std::string(SoftwareUpdatePolicy::releasePlatform) + ".tar.gz";
    manifest["releaseURL"] = "https://github.com/tolvarine/tolvarine/releases/tag/" + version;
    // No archive is fetched here, so only the form of the digest counts: 64 lowercase hex digits.
    manifest["sha256"] = std::string(64, 'f');
    return json::dump(manifest);
}

CannedHTTPResponse answer(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    CannedHTTPResponse response;
    response.status = status;
    response.reason = status == 200 ? "OK" : "Other";
    response.body = std::move(body);
    // The delay holds a check open while a test acts: 200 ms covers a second press, 30 s outlasts
    // a timeout of 0.5 s.
    response.delay = delay;
    return response;
}

// Runs the event loop until the condition holds; false when it still does not after a generous bound.
bool eventually(const std::function<bool()>& condition) {
    // A steady clock keeps the bound at 60 s even when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // `qWait` handles events while it waits. A plain sleep would leave the worker's queued
        // outcome undelivered, and the condition would never turn true.
        QTest::qWait(10);
    }
    return true;
}

// Checks once against a loopback server answering `response`; returns the outcome.
SoftwareUpdateResult checkAgainst(LoopbackHTTPServer& server, double timeoutSeconds = 20) {
    SoftwareUpdateController controller(server.url("/updates/latest.json"), std::make_shared<CurlCloudSyncTransport>(),
                                        timeoutSeconds);
    controller.checkForUpdates();
    // These are EXPECT checks because an ASSERT returns without a value, which a function
    // returning a result does not allow.
    EXPECT_TRUE(eventually([&] { return !controller.isChecking(); }));
    EXPECT_TRUE(controller.result());
    // Returned by value, since the controller ends with this call. The fallback turns a missing
    // outcome into a recorded failure rather than a read of an empty optional.
    return controller.result().value_or(SoftwareUpdateResult{});
}

TEST(SoftwareUpdateControllerTests, ANewerReleaseIsAvailableAndTheRequestAsksForJSON) {
    // Build 1 is below the running release's 80, so the higher version alone has to make this an
    // update.
    LoopbackHTTPServer server([](const auto&) { return answer(200, manifestBody("v0.38.0", 1)); });
    const auto result = checkAgainst(server);
    EXPECT_EQ(result.kind, SoftwareUpdateResult::Kind::updateAvailable);
    EXPECT_EQ(result.id(), "available-v0.38.0-1");
    const auto requests = server.requests();
    // An ASSERT, because `front()` on an empty list is undefined.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/updates/latest.json");
    EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST(SoftwareUpdateControllerTests, TheRunningReleaseIsUpToDate) {
    LoopbackHTTPServer server([](const auto&) { return answer(200, manifestBody("v0.37.8", 80)); });
    const auto result = checkAgainst(server);
    EXPECT_EQ(result.kind, SoftwareUpdateResult::Kind::upToDate);
    // The id carries kind, version and build, so "current-v0.37.8-80" differs from the
    // "available-" form even for one release.
    EXPECT_EQ(result.id(), "current-v0.37.8-80");
}

TEST(SoftwareUpdateControllerTests, AnythingButStatus200AndAValidManifestFails) {
    struct Case {
        const char* name;
        CannedHTTPResponse response;
    };
    auto redirect = answer(302, "");
    redirect.headers = {{"Location", "/updates/moved.json"}};
    // The body is a manifest that would count as an update at status 200, so the status alone has
    // to fail it. The 201 case works the same way.
    auto permanent = answer(301, manifestBody("v0.38.0", 1));
    permanent.headers = {{"Location", "https://elsewhere.example/updates/latest.json"}};
    const Case cases[] = {
        {"302 with a Location", redirect},
        {"301 with a manifest body", permanent},
        {"204", answer(204, "")},
        {"201 with a manifest", answer(201, manifestBody("v0.38.0", 1))},
        {"500", answer(500, "oops")},
        {"untrusted download",
         answer(200, replacingAll(manifestBody("v0.38.0", 1), SoftwareUpdatePolicy::updateHost, "downloads.example"))},
        {"over the size cap", answer(200, std::string(SoftwareUpdatePolicy::maximumManifestBytes + 1, ' '))},
        {"not JSON", answer(200, "<html></html>")},
    };
    for (const auto& c : cases) {
        // A new server for each case starts the request count at zero, which lets the check below
        // expect exactly one.
        LoopbackHTTPServer server([&](const auto&) { return c.response; });
        EXPECT_EQ(checkAgainst(server).kind, SoftwareUpdateResult::Kind::failed) << c.name;
        // A redirect is never followed: the one request went to the manifest address.
        EXPECT_EQ(server.requests().size(), 1u) << c.name;
    }
}

TEST(SoftwareUpdateControllerTests, ACheckFailsWhenTheServerIsTooSlowOrAbsent) {
    // If the timeout were ignored, this valid manifest would arrive after 30 s, still inside the
    // 60 s bound, and the outcome would be `updateAvailable` instead of `failed`.
    LoopbackHTTPServer slow([](const auto&) { return answer(200, manifestBody("v0.38.0", 1), 30s); });
    EXPECT_EQ(checkAgainst(slow, 0.5).kind, SoftwareUpdateResult::Kind::failed);

    int port = 0;
    {
        // Borrows a free port and gives it up at the end of the block, so the check below finds
        // nobody listening there.
        LoopbackHTTPServer closed([](const auto&) { return answer(200, ""); });
        port = closed.port();
    }
    SoftwareUpdateController controller("http://127.0.0.1:" + std::to_string(port) + "/updates/latest.json",
                                        std::make_shared<CurlCloudSyncTransport>());
    controller.checkForUpdates();
    // Stops the test if the check never ends, because the next line dereferences the optional
    // result.
    ASSERT_TRUE(eventually([&] { return !controller.isChecking(); }));
    EXPECT_EQ(controller.result()->kind, SoftwareUpdateResult::Kind::failed);
}

TEST(SoftwareUpdateControllerTests, TwoQuickPressesSendOneRequestAndPublishInOrder) {
    LoopbackHTTPServer server([](const auto&) { return answer(200, manifestBody("v0.38.0", 1), 200ms); });
    SoftwareUpdateController controller(server.url("/updates/latest.json"), std::make_shared<CurlCloudSyncTransport>());
    std::vector<std::string> published;
    // Reads the result at the moment of each signal. "idle with result" shows that the outcome is
    // already set when the controller reports idle, so a listener may read it right there.
    QObject::connect(&controller, &SoftwareUpdateController::isCheckingChanged, [&](bool checking) {
        published.push_back(std::string(checking ? "checking" : "idle") + (controller.result() ? " with result" : ""));
    });
    EXPECT_FALSE(controller.isChecking());
    controller.checkForUpdates();
    // Ignored, because the first check is still running; the request count of 1 below proves it.
    controller.checkForUpdates();
    // Holds before the event loop has run, so the flag is set inside `checkForUpdates()` itself.
    EXPECT_TRUE(controller.isChecking());
    EXPECT_FALSE(controller.result());
    ASSERT_TRUE(eventually([&] { return !controller.isChecking(); }));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(published, (std::vector<std::string>{"checking", "idle with result"}));

    // A new check clears the last outcome while it runs.
    controller.checkForUpdates();
    EXPECT_FALSE(controller.result());
    ASSERT_TRUE(eventually([&] { return !controller.isChecking(); }));
    // One request from the two quick presses and one from this later check.
    EXPECT_EQ(server.requests().size(), 2u);
    controller.clearResult();
    EXPECT_FALSE(controller.result());
}

// A transport that counts what it is asked to send, and answers nothing.
class CountingTransport final : public CloudSyncHTTPTransport {
public:
    CloudSyncHTTPResponse send(const HTTPRequest&, std::stop_token) override {
        // Counted before the throw, so an attempt shows even though it fails.
        ++sent;
        throw std::runtime_error("nothing to send to");
    }
    // Atomic because the controller may call `send` on its worker thread while the test reads the
    // count.
    std::atomic<int> sent{0};
};

// A build without an update service (no manifest address) says so at once, every time, and asks no one: a failure
// would tell the user to try again later, which never helps.
TEST(SoftwareUpdateControllerTests, ABuildWithoutAnUpdateServiceSaysSoAtOnceAndAsksNoOne) {
    const auto transport = std::make_shared<CountingTransport>();
    SoftwareUpdateController controller("", transport);
    int checking = 0;
    int published = 0;
    QObject::connect(&controller, &SoftwareUpdateController::isCheckingChanged, [&](bool) { ++checking; });
    QObject::connect(&controller, &SoftwareUpdateController::resultChanged, [&] { ++published; });
    // The second press shows that the first answer and its dismissal leave nothing behind that
    // would silence the next one.
    for (int press = 1; press <= 2; ++press) {
        // Taken anew for each press, so a signal from `clearResult()` does not upset the count
        // below.
        const int before = published;
        controller.checkForUpdates();
        EXPECT_FALSE(controller.isChecking());
        ASSERT_TRUE(controller.result());
        EXPECT_EQ(controller.result()->kind, SoftwareUpdateResult::Kind::noUpdateService);
        EXPECT_EQ(controller.result()->id(), "no-update-service");
        EXPECT_EQ(published, before + 1);
        // As the alert that showed it does once dismissed.
        controller.clearResult();
    }
    // Gives a wrongly started check time to show itself before the counts are read as zero.
    QTest::qWait(20);
    EXPECT_EQ(transport->sent, 0);
    EXPECT_EQ(checking, 0);
}

TEST(SoftwareUpdateControllerTests, ClosingDuringACheckStopsItAtOnce) {
    LoopbackHTTPServer server([](const auto&) { return answer(200, manifestBody("v0.38.0", 1), 60s); });
    auto controller = std::make_unique<SoftwareUpdateController>(server.url("/updates/latest.json"),
                                                                 std::make_shared<CurlCloudSyncTransport>());
    controller->checkForUpdates();
    // Waits until the request has reached the server, so the controller is destroyed in the middle
    // of a transfer and not before one began.
    ASSERT_TRUE(server.waitForRequests(1, 30s));
    controller.reset();  // joins the worker; a test that hung here would time out
    QTest::qWait(20);    // any outcome still posted goes nowhere
}

}  // namespace
