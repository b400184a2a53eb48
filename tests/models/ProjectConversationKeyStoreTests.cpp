/*
 * Checks the life of a project's conversation key, which is held as Base64 text in a keychain:
 * made on first use, reused afterwards, replaced if its text does not decode, and left alone while
 * the keychain is locked. The fixture and the key store share one in-memory keychain, so a test
 * can plant items, lock it or count writes without going through the store.
 */
#include "models/ProjectConversationKeyStore.hpp"

#include "InMemoryKeychainStore.hpp"
#include "foundation/Base64.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace tolvarine;
using test::InMemoryKeychainStore;

namespace {

const std::string project = "5f0c8a1e2b3d4c5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6";
const std::string service(ProjectConversationKeyStore::service);

class ProjectConversationKeyStoreTest : public ::testing::Test {
protected:
    // Must stay declared before keys: members are initialised in declaration order, and keys is
    // built from this pointer.
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    ProjectConversationKeyStore keys{keychain};

    std::optional<std::string> storedText() const {
        auto found = keychain->lookup(service, project);
        if (found.outcome != KeychainSecretStore::Lookup::Outcome::found) return std::nullopt;
        return found.data;
    }
};

TEST_F(ProjectConversationKeyStoreTest, CreatesOneRandomKeyPerProjectAndReusesIt) {
    EXPECT_FALSE(keys.load(project));
    const auto createdKey = keys.loadOrCreate(project);
    ASSERT_TRUE(createdKey);
    EXPECT_EQ(createdKey->size(), 32U);
    ASSERT_TRUE(storedText());
    // 32 bytes make eleven Base64 groups, the last one padded, and 11 times 4 is 44 characters.
    EXPECT_EQ(storedText()->size(), 44U);
    EXPECT_EQ(base64DecodeStrict(*storedText()), createdKey);

    EXPECT_EQ(keys.load(project), createdKey);
    EXPECT_EQ(keys.loadOrCreate(project), createdKey);
    EXPECT_NE(keys.loadOrCreate("another project"), createdKey);
}

TEST_F(ProjectConversationKeyStoreTest, AnItemOfAnotherLengthIsReturnedAndNeverReplaced) {
    // 16 bytes is not the length the store creates, but the text decodes, and replacing a usable
    // key would lose what was sealed with it.
    const Bytes short16(16, 0xAB);
    keychain->save(base64Encode(short16), service, project);
    EXPECT_EQ(keys.load(project), short16);
    EXPECT_EQ(keys.loadOrCreate(project), short16);
    EXPECT_EQ(storedText(), base64Encode(short16));
}

TEST_F(ProjectConversationKeyStoreTest, AnItemThatIsNoBase64KeyIsReplaced) {
    // The second text is valid except for its trailing newline, which strict decoding refuses.
    for (const std::string& text : std::vector<std::string>{"not base64", "AAAA\n", std::string("\xff\xfe", 2)}) {
        keychain->saveBytes(text, service, project);
        EXPECT_FALSE(keys.load(project)) << text;
        const auto replaced = keys.loadOrCreate(project);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->size(), 32U);
        EXPECT_EQ(storedText(), base64Encode(*replaced));
    }
}

// A keyring that cannot be read must never be taken for one without a key: creating a key then would
// overwrite the project's key and orphan every sealed history.
TEST_F(ProjectConversationKeyStoreTest, ALockedKeyringGivesNothingAndWritesNothing) {
    const auto existing = keys.loadOrCreate(project);
    ASSERT_TRUE(existing);
    keychain->setLocked(true);
    // Counted after the first key was created, so that write does not blur the comparison.
    const int writesBefore = keychain->writeCount();
    EXPECT_FALSE(keys.load(project));
    EXPECT_FALSE(keys.loadOrCreate(project));
    EXPECT_FALSE(keys.loadOrCreate("fresh project"));
    EXPECT_EQ(keychain->writeCount(), writesBefore);

    keychain->setLocked(false);
    EXPECT_EQ(keys.loadOrCreate(project), existing);
}

TEST_F(ProjectConversationKeyStoreTest, ConcurrentFirstUsesAgreeOnOneKey) {
    std::vector<std::optional<Bytes>> results(8);
    {
        // The jthreads join when this scope ends, so all eight results are complete before they
        // are read. Each thread writes its own element, so the vector needs no lock.
        std::vector<std::jthread> threads;
        for (auto& result : results) threads.emplace_back([&] { result = keys.loadOrCreate(project); });
    }
    std::set<Bytes> distinct;
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        distinct.insert(*result);
    }
    EXPECT_EQ(distinct.size(), 1U);
    EXPECT_EQ(keys.load(project), results.front());
}

}  // namespace
