#include "InMemoryKeychainStore.hpp"

#include "foundation/Text.hpp"

namespace tolvarine::test {

std::optional<std::string> InMemoryKeychainStore::resolve(const SecretReference& reference) const {
    const auto* keychain = reference.asKeychain();
    if (keychain == nullptr) return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto found = m_items.find({keychain->service, keychain->account});
    if (found == m_items.end() || !isValidUtf8(found->second)) return std::nullopt;
    return found->second;
}

bool InMemoryKeychainStore::save(std::string_view value, std::string_view service, std::string_view account) {
    saveBytes(std::string(value), service, account);
    return true;
}

void InMemoryKeychainStore::saveBytes(std::string bytes, std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    m_items[{std::string(service), std::string(account)}] = std::move(bytes);
}

bool InMemoryKeychainStore::deleteItem(std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    m_items.erase({std::string(service), std::string(account)});
    return true;
}

}  // namespace tolvarine::test
