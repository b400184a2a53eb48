// How role resolution asks whether a target's credential can be obtained now, without keeping its value.
#pragma once

#include "foundation/KeychainSecretStore.hpp"
#include "foundation/SecretReference.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace tolvarine {

/// True when the referenced credential can be obtained now. May be called from any thread.
using CredentialAvailability = std::function<bool(const SecretReference&)>;

/// Whether a credential value can be sent at all: not empty (an endpoint would only refuse it), and
/// without CR, LF or NUL, which cannot travel in a header line and must never split one.
bool isUsableCredentialValue(std::string_view value);

/// `none` is always available; any other reference is looked up in the process environment as it is at
/// the moment of the call, then in `keychain`, and counts only when the value is usable. The value found
/// is dropped at once.
CredentialAvailability credentialAvailability(std::shared_ptr<const KeychainSecretStore> keychain);
/// The same over a fresh desktop-keyring store.
CredentialAvailability desktopCredentialAvailability();

/// Runs `check`; an empty check or one that throws counts as "not available", so a failing lookup is
/// never taken for a present credential.
bool credentialIsAvailable(const CredentialAvailability& check, const SecretReference& reference) noexcept;

}  // namespace tolvarine
