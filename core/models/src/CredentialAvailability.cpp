#include "models/CredentialAvailability.hpp"

#include "foundation/CompositeSecretResolver.hpp"
#include "foundation/LibsecretKeychainStore.hpp"

namespace tolvarine {

CredentialAvailability credentialAvailability(std::shared_ptr<const KeychainSecretStore> keychain) {
    return [keychain = std::move(keychain)](const SecretReference& reference) {
        if (reference.isNone()) return true;
        // Built per call so a variable set or a key saved since the last resolution counts at once.
        // An empty key would only be refused by the endpoint, so an empty keyring item counts as missing
        // just as an empty variable does.
        const auto value = CompositeSecretResolver::standard(keychain).resolve(reference);
        return value.has_value() && !value->empty();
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
