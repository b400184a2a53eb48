/*
 * Keeps secrets in a map keyed by the pair of service and account, with one mutex over the map,
 * the lock flag and the write count. Reads go through `lookup`, which tells a locked store from an
 * absent item, and `resolve` reduces that answer to a value or nothing. The interface's writes are
 * counted first and then refused while the store is locked.
 */
#include "InMemoryKeychainStore.hpp"

#include "foundation/Text.hpp"

namespace tolvarine::test {

std::optional<std::string> InMemoryKeychainStore::resolve(const SecretReference& reference) const {
    const auto* keychain = reference.asKeychain();
    if (keychain == nullptr) return std::nullopt;
    // `lookup` takes the mutex itself, so it must not be held here: a std::mutex cannot be locked
    // twice by one thread.
    auto found = lookup(keychain->service, keychain->account);
    // Locked, absent and non-UTF-8 items all come out as nullopt; only `lookup` tells them apart.
    if (found.outcome != Lookup::Outcome::found || !isValidUtf8(found.data)) return std::nullopt;
    return std::move(found.data);
}

KeychainSecretStore::Lookup InMemoryKeychainStore::lookup(std::string_view service, std::string_view account) const {
    std::lock_guard lock(m_mutex);
    if (m_locked) return {Lookup::Outcome::unreadable, {}};
    const auto found = m_items.find({std::string(service), std::string(account)});
    if (found == m_items.end()) return {Lookup::Outcome::absent, {}};
    return {Lookup::Outcome::found, found->second};
}

KeychainSecretStore::AddOutcome InMemoryKeychainStore::addIfAbsent(std::string_view value, std::string_view service,
                                                                   std::string_view account) {
    std::lock_guard lock(m_mutex);
    // Counted before the lock check, so a refused attempt still shows in `writeCount`.
    ++m_writes;
    if (m_locked) return AddOutcome::failed;
    // try_emplace leaves an existing value untouched, unlike the assignment in `save`.
    const auto [position, inserted] = m_items.try_emplace({std::string(service), std::string(account)}, value);
    return inserted ? AddOutcome::added : AddOutcome::alreadyPresent;
}

bool InMemoryKeychainStore::save(std::string_view value, std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    ++m_writes;
    if (m_locked) return false;
    m_items[{std::string(service), std::string(account)}] = std::string(value);
    return true;
}

void InMemoryKeychainStore::saveBytes(std::string bytes, std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    // Neither the lock flag nor the write count plays a part, so a test can plant an item without
    // changing `writeCount`.
    m_items[{std::string(service), std::string(account)}] = std::move(bytes);
}

bool InMemoryKeychainStore::deleteItem(std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    ++m_writes;
    if (m_locked) return false;
    // Deleting an item that does not exist also succeeds.
    m_items.erase({std::string(service), std::string(account)});
    return true;
}

void InMemoryKeychainStore::setLocked(bool locked) {
    std::lock_guard lock(m_mutex);
    m_locked = locked;
}

int InMemoryKeychainStore::writeCount() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

}  // namespace tolvarine::test
