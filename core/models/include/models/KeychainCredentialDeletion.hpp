// How the endpoint committers remove a keychain credential: an operation that answers true when the
// item with that service and account is gone.
#pragma once

#include "foundation/KeychainSecretStore.hpp"

#include <functional>
#include <string_view>

namespace tolvarine {

using KeychainCredentialDeletion = std::function<bool(std::string_view service, std::string_view account)>;

/// Deletes through `keychain`, which must outlive the operation.
KeychainCredentialDeletion keychainCredentialDeletion(KeychainSecretStore& keychain);
/// Deletes through a fresh desktop-keyring store; true also when no such item existed.
KeychainCredentialDeletion desktopKeychainCredentialDeletion();

/// Runs `deletion`; an empty operation or one that throws counts as "not gone", so a failure is never
/// taken for a removed credential.
bool keychainCredentialGone(const KeychainCredentialDeletion& deletion, std::string_view service,
                            std::string_view account) noexcept;

}  // namespace tolvarine
