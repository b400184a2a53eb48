// The sync client's secret from the real desktop keyring, through the standard resolver chain.
#include "sync/GovernedCloudSyncClient.hpp"

#include "../SyncFixtures.hpp"
#include "LoopbackHTTPServer.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/CompositeSecretResolver.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/LibsecretKeychainStore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Each test runs a whole sync against a loopback server, then recomputes the signature from the
// recorded request to learn which secret was used.
class CloudSyncKeyring : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so nothing is saved to a keyring
    // outside the script.
    void SetUp() override {
        // Only ever against the private keyring of with-test-keyring.sh, never the user's own.
        if (std::getenv("TOLVARINE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "run through with-test-keyring.sh";
    }

    // Builds a new resolver and client per call around the shared keychain, so a secret saved
    // between two calls is found by the second. The environment is a map handed in by the test;
    // the variables of the process are not changed.
    CloudSyncResult syncWith(const SecretReference& reference, std::map<std::string, std::string> environment) {
        const auto resolver = std::make_shared<CompositeSecretResolver>(
            CompositeSecretResolver::standard(keychain, std::move(environment)));
        const GovernedCloudSyncClient client(CloudSyncConfiguration{server.url("/"), "proj-1", reference}, "v1",
                                             resolver, std::make_shared<CurlCloudSyncTransport>());
        return client.syncTask(syncFixtureTask(), project.string(), syncFixtureVerification(), std::nullopt,
                               syncFixtureRunControl());
    }

    std::shared_ptr<LibsecretKeychainStore> keychain = std::make_shared<LibsecretKeychainStore>();
    TemporaryDirectory project;
    // Status 409 ends the sync at its first request, so a run that finds its secret leaves exactly
    // one recorded GET.
    LoopbackHTTPServer server{[](const RecordedHTTPRequest&) { return syncAnswer(409); }};
};

TEST_F(CloudSyncKeyring, TheKeyringSecretSignsTheRequestAndAMissingItemSendsNothing) {
    const auto reference = SecretReference::keychain("Tolvarine Cloud Sync", "proj-1");
    // Must run before the save below, and needs a keyring that does not yet hold this item. The
    // server's list then proves that no unsigned request went out.
    const auto missing = syncWith(reference, {});
    EXPECT_EQ(missing.message, GovernedCloudSyncClient::secretUnavailableMessage);
    EXPECT_TRUE(server.requests().empty());

    // The service and account must equal those in the reference, or the lookup misses.
    ASSERT_TRUE(keychain->save("keyring-secret", "Tolvarine Cloud Sync", "proj-1"));
    const auto result = syncWith(reference, {});
    EXPECT_EQ(result.message, "Cloud sync blocked by remote status 409.");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    // The signed text is method, path, timestamp and body hash, joined by newlines. The timestamp
    // is read back from the recorded header because the client sets it while sending.
    const auto canonical = "GET\n/api/sync/records/0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6\n" +
                           *requests[0].header("X-Tolvarine-Timestamp") + "\n" + sha256Hex("");
    EXPECT_EQ(requests[0].header("X-Tolvarine-Signature"), hexLower(hmacSha256("keyring-secret", canonical)));
}

TEST_F(CloudSyncKeyring, AnEnvironmentReferenceIsAnsweredBeforeTheKeyringIsAsked) {
    // The variable's name is looked up in the map passed beside it. A signature made with
    // environment-secret shows that the value came from there.
    const auto result = syncWith(SecretReference::environment("TOLVARINE_SYNC_SECRET"),
                                 {{"TOLVARINE_SYNC_SECRET", "environment-secret"}});
    EXPECT_EQ(result.message, "Cloud sync blocked by remote status 409.");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto canonical = "GET\n/api/sync/records/0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6\n" +
                           *requests[0].header("X-Tolvarine-Timestamp") + "\n" + sha256Hex("");
    EXPECT_EQ(requests[0].header("X-Tolvarine-Signature"), hexLower(hmacSha256("environment-secret", canonical)));
}

}  // namespace
