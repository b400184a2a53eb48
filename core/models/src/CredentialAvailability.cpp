#include "models/CredentialAvailability.hpp"

#include "foundation/CompositeSecretResolver.hpp"
#include "foundation/LibsecretKeychainStore.hpp"

namespace tolvarine {

bool isUsableCredentialValue(std::string_view value) {
    return !value.empty() && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

CredentialAvailability credentialAvailability(std::shared_ptr<const KeychainSecretStore> keychain) {
    return [keychain = std::move(keychain)](const SecretReference& reference) {
        if (reference.isNone()) return true;
        // Built per call so a variable set or a key saved since the last resolution counts at once.
        const auto value = CompositeSecretResolver::standard(keychain).resolve(reference);
        return value.has_value() && isUsableCredentialValue(*value);
    };
}

CredentialAvailability desktopCredentialAvailability() {
    return credentialAvailability(std::make_shared<const LibsecretKeychainStore>());
}

bool credentialIsAvailable(const CredentialAvailability& check, const SecretReference& reference) noexcept {
    if (!check) return false;
    try {
        return check(reference);
    } catch (...) {
        return false;
    }
}

}  // namespace tolvarine
