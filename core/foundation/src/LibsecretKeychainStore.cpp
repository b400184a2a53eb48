#include "foundation/LibsecretKeychainStore.hpp"

#include "SecretLibrary.hpp"
#include "foundation/SessionBus.hpp"
#include "foundation/Text.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace tolvarine {

namespace {

struct GObjectRelease {
    const SecretLibrary* secret = nullptr;
    void operator()(gpointer object) const { secret->objectUnref(object); }
};
struct HashTableRelease {
    const SecretLibrary* secret = nullptr;
    void operator()(GHashTable* table) const { secret->hashTableUnref(table); }
};
struct SecretValueRelease {
    const SecretLibrary* secret = nullptr;
    void operator()(SecretValue* value) const { secret->valueUnref(value); }
};
struct ItemListRelease {
    const SecretLibrary* secret = nullptr;
    void operator()(GList* items) const { secret->listFreeFull(items, secret->objectUnref); }
};

using Attributes = std::unique_ptr<GHashTable, HashTableRelease>;
using Connection = std::unique_ptr<SecretService, GObjectRelease>;

// The item is addressed by exactly these two attributes. No schema is passed to libsecret, which would
// otherwise add its own "xdg:schema" attribute to every item and to every search.
Attributes attributesFor(const SecretLibrary& secret, std::string_view service, std::string_view account) {
    Attributes attributes(secret.hashTableNewFull(secret.strHash, secret.strEqual, secret.gFree, secret.gFree),
                          HashTableRelease{&secret});
    secret.hashTableInsert(attributes.get(), secret.gStrdup("service"),
                           secret.gStrndup(service.data(), service.size()));
    secret.hashTableInsert(attributes.get(), secret.gStrdup("account"),
                           secret.gStrndup(account.data(), account.size()));
    return attributes;
}

// Attribute values travel as D-Bus strings, which cannot hold invalid UTF-8 or NUL characters; such an
// address can name no item.
bool isAddressable(std::string_view text) {
    return isValidUtf8(text) && text.find('\0') == std::string_view::npos;
}

// Nothing when the keyring cannot be reached, also when libsecret cannot be loaded: the keyring is then
// unavailable like one without a bus.
Connection connect(const SecretLibrary& secret) {
    // Without a session bus the keyring is unavailable: asking for it would start a bus that outlives us.
    if (!secret.isUsable() || !SessionBus::isReachable()) return Connection(nullptr, GObjectRelease{&secret});
    GError* error = nullptr;
    SecretService* service = secret.serviceGetSync(SECRET_SERVICE_NONE, nullptr, &error);
    secret.clearError(&error);
    return Connection(service, GObjectRelease{&secret});
}

/// True only when the keyring answered and no item, locked or not, has these attributes; a failed search
/// is never taken for an empty one.
bool noItemMatches(const SecretLibrary& secret, SecretService* service, GHashTable* attributes) {
    GError* error = nullptr;
    GList* items = secret.serviceSearchSync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    const std::unique_ptr<GList, ItemListRelease> itemList(items, ItemListRelease{&secret});
    if (error != nullptr) {
        secret.errorFree(error);
        return false;
    }
    return items == nullptr;
}

}  // namespace

std::optional<std::string> LibsecretKeychainStore::resolve(const SecretReference& reference) const {
    const auto* keychain = reference.asKeychain();
    if (keychain == nullptr) return std::nullopt;
    auto found = lookup(keychain->service, keychain->account);
    if (found.outcome != Lookup::Outcome::found || !isValidUtf8(found.data)) return std::nullopt;
    return std::move(found.data);
}

LibsecretKeychainStore::LibsecretKeychainStore() : LibsecretKeychainStore(SecretLibrary::defaultSoname) {}

LibsecretKeychainStore::LibsecretKeychainStore(std::string librarySoname) : m_librarySoname(std::move(librarySoname)) {}

KeychainSecretStore::Lookup LibsecretKeychainStore::lookup(std::string_view service, std::string_view account) const {
    using Outcome = Lookup::Outcome;
    // An address that cannot be stored names no item.
    if (!isAddressable(service) || !isAddressable(account)) return {Outcome::absent, {}};
    const auto& secret = SecretLibrary::named(m_librarySoname);
    auto connection = connect(secret);
    if (!connection) return {Outcome::unreadable, {}};

    const auto attributes = attributesFor(secret, service, account);
    // Locked items are found too (and the keyring asked to unlock them), so a locked keyring is told
    // apart from one without the item.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GError* error = nullptr;
    GList* items = secret.serviceSearchSync(connection.get(), nullptr, attributes.get(), flags, nullptr, &error);
    const std::unique_ptr<GList, ItemListRelease> itemList(items, ItemListRelease{&secret});
    if (error != nullptr) {
        secret.errorFree(error);
        return {Outcome::unreadable, {}};
    }
    if (items == nullptr) return {Outcome::absent, {}};
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
        // Every entry of the search is an item: no type check is needed (nor GObject's checking cast).
        auto* item = static_cast<SecretItem*>(entry->data);
        if (secret.itemGetLocked(item)) continue;
        const std::unique_ptr<SecretValue, SecretValueRelease> value(secret.itemGetSecret(item),
                                                                     SecretValueRelease{&secret});
        if (!value) continue;
        gsize length = 0;
        const gchar* data = secret.valueGet(value.get(), &length);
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
    const auto& secret = SecretLibrary::named(m_librarySoname);
    auto connection = connect(secret);
    if (!connection) return false;

    const auto attributes = attributesFor(secret, service, account);
    const std::unique_ptr<SecretValue, SecretValueRelease> stored(
        secret.valueNew(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), "text/plain"),
        SecretValueRelease{&secret});
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    GError* error = nullptr;
    // The Secret Service replaces an item with the same attributes in the collection, so this is the
    // update-or-add of a generic-password item in one call.
    const gboolean saved =
        secret.serviceStoreSync(connection.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                stored.get(), nullptr, &error);
    secret.clearError(&error);
    return saved != FALSE;
}

bool LibsecretKeychainStore::deleteItem(std::string_view service, std::string_view account) {
    // An address that cannot be stored names no item, so none exists afterwards.
    if (!isAddressable(service) || !isAddressable(account)) return true;
    const auto& secret = SecretLibrary::named(m_librarySoname);
    auto connection = connect(secret);
    if (!connection) return false;

    const auto attributes = attributesFor(secret, service, account);
    GError* error = nullptr;
    secret.serviceClearSync(connection.get(), nullptr, attributes.get(), nullptr, &error);
    if (error != nullptr) {
        secret.errorFree(error);
        return false;
    }
    // The clear answers "nothing deleted" without an error both when nothing matched and when an unlock
    // prompt was dismissed while the item stays; only a search that finds nothing proves the item gone.
    return noItemMatches(secret, connection.get(), attributes.get());
}

}  // namespace tolvarine
