// The cloud sync's secret in a real desktop keyring: saved from the settings form, found by the kept
// credential check, used to sign the sync and kept out of the settings and the store; and a locked keyring
// that refuses it. Runs only through with-test-keyring.sh, against its private keyring daemon.
// libsecret's headers first: Qt's keyword macros ("signals") would break glib's.
#include "KeyringLock.hpp"

#include "HubWorld.hpp"
#include "LoopbackHTTPServer.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Json.hpp"
#include "foundation/LibsecretKeychainStore.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkspaceController.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolvarine {
namespace {

using test::CannedHTTPResponse;
using test::HubWorld;
using test::LoopbackHTTPServer;
using test::RecordedHTTPRequest;

class WorkspaceCloudSyncKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // Only ever against the private keyring of with-test-keyring.sh, never the user's own.
        if (std::getenv("TOLVARINE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "run through with-test-keyring.sh";
        world.environment.currentDirectory = world.makeRepository("synced");
        auto platform = world.platform();
        platform.keychain = keyring;
        hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
        ASSERT_TRUE(HubWorld::settle(*hub));
    }

    void type(const std::string& endpoint, const std::string& projectID, const std::string& secret) {
        hub->set<WorkbenchField::syncBaseURL>(endpoint);
        hub->set<WorkbenchField::syncProjectID>(projectID);
        hub->set<WorkbenchField::syncSecretInput>(secret);
    }

    HubWorld world;
    std::shared_ptr<LibsecretKeychainStore> keyring = std::make_shared<LibsecretKeychainStore>();
    /// A record service without a copy of the task, which takes the one it is sent.
    LoopbackHTTPServer server{[](const RecordedHTTPRequest& request) {
        CannedHTTPResponse response;
        response.status = request.method == "GET" ? 404 : 201;
        if (request.method == "PUT") response.body = json::dump(Json{{"record", json::parse(request.body)}});
        return response;
    }};
    std::unique_ptr<WorkbenchViewModel> hub;
};

TEST_F(WorkspaceCloudSyncKeyring, TheSavedSecretSignsTheSyncAndStaysOutOfTheSettingsAndTheStore) {
    auto& workspace = hub->workspace();
    type(server.url("/"), "keyring-proj", "");
    EXPECT_FALSE(workspace.syncCredentialAvailable());
    workspace.syncCurrentTask();
    EXPECT_EQ(hub->state().statusMessage,
              "Cloud sync credential is unavailable; save it to Keychain or set TOLVARINE_PROJECT_SECRET");

    type(server.url("/"), " keyring-proj ", " keyring signing secret ");
    workspace.saveCloudSyncConfiguration();
    EXPECT_EQ(hub->state().statusMessage, "Cloud sync configuration saved; the secret is stored in Keychain");
    EXPECT_EQ(keyring->resolve(SecretReference::keychain("com.tolvarine.cloud-sync", "keyring-proj")),
              " keyring signing secret ");
    EXPECT_TRUE(workspace.syncCredentialAvailable());
    EXPECT_TRUE(workspace.cloudSyncCanAttempt());

    workspace.syncCurrentTask();
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().statusMessage, "Governed task snapshot synced. Local SQLite remains the source of truth.");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        const auto canonical = request.method + "\n" + request.target + "\n" +
                               *request.header("X-Tolvarine-Timestamp") + "\n" + sha256Hex(request.body);
        EXPECT_EQ(request.header("X-Tolvarine-Signature"), hexLower(hmacSha256(" keyring signing secret ", canonical)));
        EXPECT_EQ(request.body.find("keyring signing secret"), std::string::npos);
    }

    hub->storeWriter()->flush();
    const auto database = hub->storeWriter()->path();
    for (const auto& file : {database, database + "-wal", (world.directory.path() / "settings.ini").string()}) {
        if (!std::filesystem::exists(file)) continue;
        EXPECT_EQ(test::readFile(file).find("keyring signing secret"), std::string::npos) << file;
    }
}

// Locking cannot be undone without a prompt no one answers: this test runs last.
TEST_F(WorkspaceCloudSyncKeyring, ALockedKeyringRefusesTheSecretWhichStaysInItsField) {
    type("https://sync.example", "locked-proj", "typed while locked");
    test::lockTestKeyring();
    hub->workspace().saveCloudSyncConfiguration();
    EXPECT_EQ(hub->state().statusMessage, "Cloud sync secret could not be saved to Keychain");
    EXPECT_EQ(hub->state().syncSecretInput, "typed while locked");
    EXPECT_FALSE(world.settings().contains("Tolvarine.syncProjectID"));
    hub->workspace().refreshSyncCredentialAvailability();
    EXPECT_FALSE(hub->workspace().syncCredentialAvailable());
}

}  // namespace
}  // namespace tolvarine

int main(int argc, char** argv) {
    // The hub delivers its workers' results through the event loop.
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
