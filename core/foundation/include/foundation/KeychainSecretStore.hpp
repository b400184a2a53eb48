// Generic-password items addressed by service and account: the desktop keyring in the app, an
// in-memory store in tests that do not need the real keyring.
#pragma once

#include "foundation/SecretResolving.hpp"

#include <string_view>

namespace tolvarine {

class KeychainSecretStore : public SecretResolving {
public:
    /// For a keychain reference, the item's data as UTF-8 text (zero bytes of data give the empty text,
    /// which is present). Nothing for other references, a missing item, data that is not UTF-8 or any
    /// failure of the store.
    std::optional<std::string> resolve(const SecretReference& reference) const override = 0;

    /// Stores the value under service and account, replacing any earlier value. True when stored.
    virtual bool save(std::string_view value, std::string_view service, std::string_view account) = 0;

    /// Removes every item with that service and account. True when none exists afterwards (also when
    /// there was none); false when the store refused.
    virtual bool deleteItem(std::string_view service, std::string_view account) = 0;
};

}  // namespace tolvarine
