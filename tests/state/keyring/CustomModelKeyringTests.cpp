// A registered endpoint's key in the real desktop keyring (the private one of with-test-keyring.sh): written
// at registration under the workbench's service and the endpoint's id in lower case, deleted at removal.
#include "HubTest.hpp"

#include "foundation/LibsecretKeychainStore.hpp"
#include "state/TaskPipelineController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tolvarine {
namespace {

// Runs the hub against the real keyring, while the test reads the same store directly to see what
// the hub wrote.
class CustomModelKeyringTests : public test::HubTest {
protected:
    void SetUp() override {
        // Only ever against the private keyring of with-test-keyring.sh, never the user's own.
        if (std::getenv("TOLVARINE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "run through with-test-keyring.sh";
        // Reached only when the variable is set, since GTEST_SKIP returns from this function.
        HubTest::SetUp();
    }

    WorkbenchPlatform platform() override {
        // Everything but the keychain stays as the base fixture provides it.
        auto made = HubTest::platform();
        made.keychain = keychain;
        return made;
    }

    // Initialised while the fixture is constructed, so it is already set when SetUp runs.
    std::shared_ptr<LibsecretKeychainStore> keychain = std::make_shared<LibsecretKeychainStore>();
};

TEST_F(CustomModelKeyringTests, TheKeyIsWrittenAtRegistrationAndDeletedAtRemoval) {
    hub->set<WorkbenchField::customModelExecutionBackend>(ModelExecutionBackend::openAICompatible);
    hub->set<WorkbenchField::customModelDisplayName>("Keyring model");
    hub->set<WorkbenchField::customModelID>("keyring-model");
    hub->set<WorkbenchField::customModelBaseURL>("https://models.example/v1");
    // Selects the keyring as the place for the secret typed in the next field.
    hub->set<WorkbenchField::customModelCredentialStorage>(ModelCredentialStorage::keychain);
    hub->set<WorkbenchField::customModelSecretInput>("sk-keyring-value-81d3");
    pipeline().registerCustomModel();
    drainStore();
    ASSERT_EQ(hub->state().statusMessage, "Custom model registered locally");
    // A copy, so the ID is still at hand for the removal and for the lookup after it.
    const auto endpoint = hub->state().customModels.at(0);
    auto account = endpoint.id.text();
    // The lookup needs the lower-case form of the ID. The parameter is unsigned char because
    // tolower is undefined for negative values.
    std::transform(account.begin(), account.end(), account.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto found = keychain->lookup("com.tolvarine.model-endpoint", account);
    EXPECT_EQ(found.outcome, KeychainSecretStore::Lookup::Outcome::found);
    EXPECT_EQ(found.data, "sk-keyring-value-81d3");
    // Once the secret is in the keyring, the form must not go on holding it.
    EXPECT_EQ(hub->state().customModelSecretInput, "");

    pipeline().removeCustomModel(endpoint);
    drainStore();
    EXPECT_EQ(hub->state().statusMessage, "Custom model removed from local routing and credential storage");
    // Expects absent in particular: a lookup that ended in some other outcome would not prove the
    // deletion.
    EXPECT_EQ(keychain->lookup("com.tolvarine.model-endpoint", account).outcome,
              KeychainSecretStore::Lookup::Outcome::absent);
    // The removal has to reach the stored endpoints as well as the keyring.
    EXPECT_TRUE(reread().fetchUserModelEndpoints().empty());
}

}  // namespace
}  // namespace tolvarine
