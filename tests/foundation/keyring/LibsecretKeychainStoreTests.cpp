/*
 * Runs the libsecret-backed secret store against a real but private keyring and checks what it
 * saves, finds, refuses and deletes. The helpers talk to libsecret directly, so a test can see the
 * stored items, or plant bytes, without relying on the store it is judging. The tests share one
 * keyring and one service name and stay apart by using different account names. Several expect
 * their account to be absent at first, so the keyring must start without these items, and the test
 * that locks it must run last.
 */
#include "KeyringLock.hpp"
#include "foundation/CompositeSecretResolver.hpp"
#include "foundation/LibsecretKeychainStore.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

constexpr const char* service = "com.tolvarine.test";

using AttributeMap = std::map<std::string, std::string>;

// The table frees its keys and values with g_free, so both go in as g_strdup copies. The caller
// owns the returned reference and must unref it.
GHashTable* newAttributes(const AttributeMap& attributes) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (const auto& [key, value] : attributes)
        g_hash_table_insert(table, g_strdup(key.c_str()), g_strdup(value.c_str()));
    return table;
}

// The attributes of every item in the keyring that has this service and account.
std::vector<AttributeMap> itemsWith(const std::string& account) {
    GHashTable* query = newAttributes({{"service", service}, {"account", account}});
    GError* error = nullptr;
    // SECRET_SEARCH_ALL matters to the size checks: without it libsecret returns at most one
    // match, and a duplicate item would go unnoticed. No unlock flag is given, so locked items are
    // listed but stay locked.
    GList* items = secret_service_search_sync(nullptr, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    std::vector<AttributeMap> out;
    for (GList* item = items; item != nullptr; item = item->next) {
        // This hands over a reference to the table, which is released once the strings have been
        // copied into the map.
        GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(item->data));
        AttributeMap map;
        GHashTableIter iterator;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iterator, attributes);
        while (g_hash_table_iter_next(&iterator, &key, &value))
            map[static_cast<char*>(key)] = static_cast<char*>(value);
        g_hash_table_unref(attributes);
        out.push_back(std::move(map));
    }
    // Frees the list nodes and drops the reference held on each item.
    g_list_free_full(items, g_object_unref);
    return out;
}

// Writes raw bytes as another program might, bypassing the store.
void plantBytes(const std::string& account, const std::string& bytes) {
    GHashTable* attributes = newAttributes({{"service", service}, {"account", account}});
    // The length is passed explicitly, so zero bytes inside the data are stored rather than ending
    // it.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(nullptr, nullptr, attributes, SECRET_COLLECTION_DEFAULT,
                                                      "planted", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    // A failed ASSERT returns from this helper only; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(stored);
}

// Gives each test a fresh store. The member is built before SetUp decides whether to skip, which
// touches no keyring because libsecret is loaded only when the keyring is first asked. A skip in
// SetUp keeps the test body from running.
class LibsecretKeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only ever against the private keyring of with-test-keyring.sh, never the user's own.
        if (std::getenv("TOLVARINE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "run through with-test-keyring.sh";
    }
    LibsecretKeychainStore store;
};

TEST_F(LibsecretKeychainStoreTest, SavesReplacesAndDeletesOneItemWithServiceAndAccountOnly) {
    const auto reference = SecretReference::keychain(service, "replace");
    // Holds only if no earlier run left this account in the keyring.
    EXPECT_EQ(store.resolve(reference), std::nullopt);
    ASSERT_TRUE(store.save("first value", service, "replace"));
    EXPECT_EQ(store.resolve(reference), "first value");
    ASSERT_TRUE(store.save("sécond välue 🔑", service, "replace"));
    EXPECT_EQ(store.resolve(reference), "sécond välue 🔑");

    auto items = itemsWith("replace");
    ASSERT_EQ(items.size(), 1U);
    // gnome-keyring itself may report its marker for items created without a schema (after it reloads
    // the keyring file); the store must add nothing of its own.
    if (items[0]["xdg:schema"] == "org.freedesktop.Secret.Generic" || items[0]["xdg:schema"].empty()) {
        // Reading with operator[] in the condition above inserts an empty entry when the attribute
        // is missing, so the empty case must be erased too, or the exact comparison below would
        // fail.
        items[0].erase("xdg:schema");
    }
    EXPECT_EQ(items[0], (AttributeMap{{"service", service}, {"account", "replace"}}));

    ASSERT_TRUE(store.save("other", service, "neighbour"));
    EXPECT_TRUE(store.deleteItem(service, "replace"));
    EXPECT_EQ(store.resolve(reference), std::nullopt);
    // Deleting an item that is already gone still counts as success.
    EXPECT_TRUE(store.deleteItem(service, "replace"));
    EXPECT_EQ(store.resolve(SecretReference::keychain(service, "neighbour")), "other");
    // The account exists, but under another service; both must match.
    EXPECT_EQ(store.resolve(SecretReference::keychain("com.tolvarine.other", "neighbour")), std::nullopt);
}

TEST_F(LibsecretKeychainStoreTest, EmptyDataIsPresentAndTheStandardChainReturnsIt) {
    ASSERT_TRUE(store.save("", service, "empty"));
    EXPECT_EQ(store.resolve(SecretReference::keychain(service, "empty")), "");
    // An empty secret is a found value, so the chain must pass it on and not take it for a miss.
    const auto chain = CompositeSecretResolver::standard(std::make_shared<LibsecretKeychainStore>(), {});
    EXPECT_EQ(chain.resolve(SecretReference::keychain(service, "empty")), "");
    EXPECT_EQ(chain.resolve(SecretReference::environment(service)), std::nullopt);
}

TEST_F(LibsecretKeychainStoreTest, RefusesDataAndAddressesThatAreNotText) {
    // The explicit length of 3 keeps the zero byte in the middle; built from the literal alone,
    // the string would end after the first byte.
    plantBytes("binary", std::string("\xff\x00\xfe", 3));
    EXPECT_EQ(store.resolve(SecretReference::keychain(service, "binary")), std::nullopt);

    // The byte 0xFF never occurs in UTF-8. Saving under such an account fails, while deleting
    // succeeds because no such item can be there.
    const std::string invalid = "bad\xff";
    EXPECT_FALSE(store.save("value", service, invalid));
    EXPECT_EQ(store.resolve(SecretReference::keychain(service, invalid)), std::nullopt);
    EXPECT_TRUE(store.deleteItem(service, invalid));
    EXPECT_EQ(store.resolve(SecretReference::none()), std::nullopt);
    // HOME is normally set, so a value here would mean that the store had read the environment
    // itself.
    EXPECT_EQ(store.resolve(SecretReference::environment("HOME")), std::nullopt);
}

TEST_F(LibsecretKeychainStoreTest, LookupTellsFoundFromAbsentAndAddingNeverReplaces) {
    using Outcome = KeychainSecretStore::Lookup::Outcome;
    EXPECT_EQ(store.lookup(service, "add").outcome, Outcome::absent);
    EXPECT_EQ(store.addIfAbsent("first", service, "add"), KeychainSecretStore::AddOutcome::added);
    EXPECT_EQ(store.addIfAbsent("second", service, "add"), KeychainSecretStore::AddOutcome::alreadyPresent);
    EXPECT_EQ(store.lookup(service, "add"), (KeychainSecretStore::Lookup{Outcome::found, "first"}));
    EXPECT_EQ(itemsWith("add").size(), 1U);

    plantBytes("raw", std::string("\xff\x00", 2));
    // Lookup returns the raw bytes as found, where resolve gives nothing for data that is not
    // text.
    EXPECT_EQ(store.lookup(service, "raw"), (KeychainSecretStore::Lookup{Outcome::found, std::string("\xff\x00", 2)}));
    EXPECT_EQ(store.lookup(service, "bad\xff").outcome, Outcome::absent);
}

// libsecret is loaded when the keyring is first asked: one that cannot be loaded (absent, or lacking a
// function the store calls) makes the keyring unavailable, beside a reachable keyring that holds the item.
TEST_F(LibsecretKeychainStoreTest, ALibraryThatCannotBeLoadedLeavesTheKeyringUnavailable) {
    using Outcome = KeychainSecretStore::Lookup::Outcome;
    ASSERT_TRUE(store.save("present", service, "unloadable"));
    // The first name matches no library; the second is zlib, which has none of the secret
    // functions.
    for (const char* library : {"libtolvarine-absent.so.0", "libz.so.1"}) {
        SCOPED_TRACE(library);
        LibsecretKeychainStore unloadable(library);
        EXPECT_EQ(unloadable.lookup(service, "unloadable").outcome, Outcome::unreadable);
        EXPECT_EQ(unloadable.resolve(SecretReference::keychain(service, "unloadable")), std::nullopt);
        EXPECT_FALSE(unloadable.save("other", service, "unloadable"));
        EXPECT_EQ(unloadable.addIfAbsent("other", service, "added"), KeychainSecretStore::AddOutcome::failed);
        EXPECT_FALSE(unloadable.deleteItem(service, "unloadable"));
    }
    // Asked through the working store: the failed save and delete left the item as it was, and the
    // failed add created nothing.
    EXPECT_EQ(store.lookup(service, "unloadable"), (KeychainSecretStore::Lookup{Outcome::found, "present"}));
    EXPECT_EQ(store.lookup(service, "added").outcome, Outcome::absent);
}

// Last in the file: it leaves the keyring locked, since unlocking again needs a prompt that no one answers.
TEST_F(LibsecretKeychainStoreTest, ALockedKeyringIsUnreadableNeverEmpty) {
    // Saving has to come before the lock, since the checks below need an item that exists but
    // cannot be read.
    ASSERT_TRUE(store.save("kept", service, "locked"));
    test::lockTestKeyring();

    EXPECT_EQ(store.lookup(service, "locked").outcome, KeychainSecretStore::Lookup::Outcome::unreadable);
    EXPECT_EQ(store.resolve(SecretReference::keychain(service, "locked")), std::nullopt);
    EXPECT_EQ(store.addIfAbsent("replacement", service, "locked"), KeychainSecretStore::AddOutcome::failed);
    EXPECT_FALSE(store.deleteItem(service, "locked"));
    // Attributes of a locked item can still be searched, so this shows that neither the refused
    // delete nor the refused add changed the keyring.
    EXPECT_EQ(itemsWith("locked").size(), 1U);
}

}  // namespace
