#include "models/KeychainCredentialDeletion.hpp"

#include "foundation/LibsecretKeychainStore.hpp"

#include <memory>

namespace tolvarine {

KeychainCredentialDeletion keychainCredentialDeletion(KeychainSecretStore& keychain) {
    return [&keychain](std::string_view service, std::string_view account) {
        return keychain.deleteItem(service, account);
    };
}

KeychainCredentialDeletion desktopKeychainCredentialDeletion() {
    auto keychain = std::make_shared<LibsecretKeychainStore>();
    return [keychain](std::string_view service, std::string_view account) {
        return keychain->deleteItem(service, account);
    };
}

bool keychainCredentialGone(const KeychainCredentialDeletion& deletion, std::string_view service,
                            std::string_view account) noexcept {
    if (!deletion) return false;
    try {
        return deletion(service, account);
    } catch (...) {
        return false;
    }
}

}  // namespace tolvarine
