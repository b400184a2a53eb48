// The keychain over the desktop keyring (the Secret Service, through libsecret).
#pragma once

#include "foundation/KeychainSecretStore.hpp"

#include <string>

namespace tolvarine {

/// Each generic-password item is a Secret Service item in the default collection whose only attributes
/// are "service" and "account". Every call goes to the keyring (nothing is cached) and may block while
/// the keyring asks the user to unlock it. Failures of the keyring are never reported beyond the
/// absent answer or false. Without a reachable session bus (SessionBus) the keyring is unavailable: every
/// lookup is unreadable and every write fails, and no bus is started. libsecret is loaded by its SONAME
/// when the keyring is first asked, not at the program's start; while it cannot be loaded the keyring is
/// unavailable in the same way.
class LibsecretKeychainStore final : public KeychainSecretStore {
public:
    LibsecretKeychainStore();
    explicit LibsecretKeychainStore(std::string librarySoname);

    std::optional<std::string> resolve(const SecretReference& reference) const override;
    Lookup lookup(std::string_view service, std::string_view account) const override;
    /// Serialised within the process, so two callers here never both add; another process writing the
    /// same item between the check and the store is not excluded (the Secret Service has no conditional
    /// create).
    AddOutcome addIfAbsent(std::string_view value, std::string_view service, std::string_view account) override;
    bool save(std::string_view value, std::string_view service, std::string_view account) override;
    bool deleteItem(std::string_view service, std::string_view account) override;

private:
    std::string m_librarySoname;
};

}  // namespace tolvarine
