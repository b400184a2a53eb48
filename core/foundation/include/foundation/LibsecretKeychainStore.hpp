// The keychain over the desktop keyring (the Secret Service, through libsecret).
#pragma once

#include "foundation/KeychainSecretStore.hpp"

namespace tolvarine {

/// Each generic-password item is a Secret Service item in the default collection whose only attributes
/// are "service" and "account". Every call goes to the keyring (nothing is cached) and may block while
/// the keyring asks the user to unlock it. Failures of the keyring are never reported beyond the
/// absent answer or false.
class LibsecretKeychainStore final : public KeychainSecretStore {
public:
    std::optional<std::string> resolve(const SecretReference& reference) const override;
    bool save(std::string_view value, std::string_view service, std::string_view account) override;
    bool deleteItem(std::string_view service, std::string_view account) override;
};

}  // namespace tolvarine
