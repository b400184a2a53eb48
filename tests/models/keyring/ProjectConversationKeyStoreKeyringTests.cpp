#include "models/ProjectConversationKeyStore.hpp"

#include "KeyringLock.hpp"
#include "foundation/Base64.hpp"
#include "foundation/LibsecretKeychainStore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace tolvarine;

namespace {

const std::string service(ProjectConversationKeyStore::service);

class ProjectConversationKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // Only ever against the private keyring of with-test-keyring.sh, never the user's own.
        if (std::getenv("TOLVARINE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "run through with-test-keyring.sh";
    }
    std::shared_ptr<LibsecretKeychainStore> keychain = std::make_shared<LibsecretKeychainStore>();
    ProjectConversationKeyStore keys{keychain};
};

TEST_F(ProjectConversationKeyring, TheProjectKeyIsCreatedOnceAndFoundByEveryLaterStore) {
    const auto created = keys.loadOrCreate("project-a");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->size(), 32U);
    const auto stored = keychain->resolve(SecretReference::keychain(service, "project-a"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(base64DecodeStrict(*stored), created);

    const ProjectConversationKeyStore later(std::make_shared<LibsecretKeychainStore>());
    EXPECT_EQ(later.load("project-a"), created);
    EXPECT_EQ(later.loadOrCreate("project-a"), created);
    EXPECT_FALSE(later.load("project-b"));
}

// Last in the file: it leaves the keyring locked, since unlocking again needs a prompt that no one answers.
TEST_F(ProjectConversationKeyring, ALockedKeyringNeitherYieldsNorReplacesTheKey) {
    const auto existing = keys.loadOrCreate("project-locked");
    ASSERT_TRUE(existing);
    test::lockTestKeyring();

    EXPECT_FALSE(keys.load("project-locked"));
    EXPECT_FALSE(keys.loadOrCreate("project-locked"));
    EXPECT_FALSE(keys.loadOrCreate("project-new"));
    const auto after = keychain->lookup(service, "project-locked");
    EXPECT_EQ(after.outcome, KeychainSecretStore::Lookup::Outcome::unreadable);
    // A locked keyring still tells that no item exists; it refuses to store one.
    EXPECT_EQ(keychain->lookup(service, "project-new").outcome, KeychainSecretStore::Lookup::Outcome::absent);
}

}  // namespace
