#include "foundation/LibsecretKeychainStore.hpp"

#include "foundation/SessionBus.hpp"
#include "foundation/Text.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

namespace tolvarine {

namespace {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableRelease {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueRelease {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListRelease {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

using Attributes = std::unique_ptr<GHashTable, HashTableRelease>;

// The item is addressed by exactly these two attributes. No schema is passed to libsecret, which would
// otherwise add its own "xdg:schema" attribute to every item and to every search.
Attributes attributesFor(std::string_view service, std::string_view account) {
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strndup(account.data(), account.size()));
    return attributes;
}

// Attribute values travel as D-Bus strings, which cannot hold invalid UTF-8 or NUL characters; such an
// address can name no item.
bool isAddressable(std::string_view text) {
    return isValidUtf8(text) && text.find('\0') == std::string_view::npos;
}

std::unique_ptr<SecretService, GObjectRelease> connect() {
    // Without a session bus the keyring is unavailable: asking for it would start a bus that outlives us.
    if (!SessionBus::isReachable()) return nullptr;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    g_clear_error(&error);
    return std::unique_ptr<SecretService, GObjectRelease>(service);
}

/// True only when the keyring answered and no item, locked or not, has these attributes; a failed search
/// is never taken for an empty one.
bool noItemMatches(SecretService* service, GHashTable* attributes) {
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
        g_list_free_full(items, g_object_unref);
        return false;
    }
    const bool none = items == nullptr;
    g_list_free_full(items, g_object_unref);
    return none;
}

}  // namespace

std::optional<std::string> LibsecretKeychainStore::resolve(const SecretReference& reference) const {
    const auto* keychain = reference.asKeychain();
    if (keychain == nullptr) return std::nullopt;
    auto found = lookup(keychain->service, keychain->account);
    if (found.outcome != Lookup::Outcome::found || !isValidUtf8(found.data)) return std::nullopt;
    return std::move(found.data);
}

KeychainSecretStore::Lookup LibsecretKeychainStore::lookup(std::string_view service, std::string_view account) const {
    using Outcome = Lookup::Outcome;
    // An address that cannot be stored names no item.
    if (!isAddressable(service) || !isAddressable(account)) return {Outcome::absent, {}};
    auto connection = connect();
    if (!connection) return {Outcome::unreadable, {}};

    const auto attributes = attributesFor(service, account);
    // Locked items are found too (and the keyring asked to unlock them), so a locked keyring is told
    // apart from one without the item.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(connection.get(), nullptr, attributes.get(), flags, nullptr, &error);
    const std::unique_ptr<GList, ItemListRelease> itemList(items);
    if (error != nullptr) {
        g_error_free(error);
        return {Outcome::unreadable, {}};
    }
    if (items == nullptr) return {Outcome::absent, {}};
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        if (secret_item_get_locked(item)) continue;
        const std::unique_ptr<SecretValue, SecretValueRelease> value(secret_item_get_secret(item));
        if (!value) continue;
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        return {Outcome::found, data == nullptr ? std::string() : std::string(data, length)};
    }
    // Items exist but none could be unlocked or read.
    return {Outcome::unreadable, {}};
}

KeychainSecretStore::AddOutcome LibsecretKeychainStore::addIfAbsent(std::string_view value, std::string_view service,
                                                                    std::string_view account) {
    static std::mutex addLock;
    const std::lock_guard lock(addLock);
    switch (lookup(service, account).outcome) {
        case Lookup::Outcome::found:
            return AddOutcome::alreadyPresent;
        case Lookup::Outcome::unreadable:
            return AddOutcome::failed;
        case Lookup::Outcome::absent:
            break;
    }
    return save(value, service, account) ? AddOutcome::added : AddOutcome::failed;
}

bool LibsecretKeychainStore::save(std::string_view value, std::string_view service, std::string_view account) {
    if (!isAddressable(service) || !isAddressable(account)) return false;
    auto connection = connect();
    if (!connection) return false;

    const auto attributes = attributesFor(service, account);
    std::unique_ptr<SecretValue, SecretValueRelease> secret(
        secret_value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    GError* error = nullptr;
    // The Secret Service replaces an item with the same attributes in the collection, so this is the
    // update-or-add of a generic-password item in one call.
    const gboolean stored =
        secret_service_store_sync(connection.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  secret.get(), nullptr, &error);
    g_clear_error(&error);
    return stored != FALSE;
}

bool LibsecretKeychainStore::deleteItem(std::string_view service, std::string_view account) {
    // An address that cannot be stored names no item, so none exists afterwards.
    if (!isAddressable(service) || !isAddressable(account)) return true;
    auto connection = connect();
    if (!connection) return false;

    const auto attributes = attributesFor(service, account);
    GError* error = nullptr;
    secret_service_clear_sync(connection.get(), nullptr, attributes.get(), nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    // The clear answers "nothing deleted" without an error both when nothing matched and when an unlock
    // prompt was dismissed while the item stays; only a search that finds nothing proves the item gone.
    return noItemMatches(connection.get(), attributes.get());
}

}  // namespace tolvarine
