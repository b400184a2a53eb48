// Generic-password items addressed by service and account: the desktop keyring in the app, an
// in-memory store in tests that do not need the real keyring.
#pragma once

#include "foundation/SecretResolving.hpp"

#include <string>
#include <string_view>

namespace tolvarine {

class KeychainSecretStore : public SecretResolving {
public:
    /// What one read of an item found. A keyring that is locked, refuses, or cannot be reached is
    /// `unreadable`, never `absent`: only `absent` may lead a caller to create the item afresh.
    struct Lookup {
        enum class Outcome { found, absent, unreadable };
        Outcome outcome = Outcome::absent;
        /// The item's data as stored (bytes that need not be UTF-8); empty unless found.
        std::string data{};

        friend bool operator==(const Lookup&, const Lookup&) = default;
    };

    enum class AddOutcome { added, alreadyPresent, failed };

    /// For a keychain reference, the item's data as UTF-8 text (zero bytes of data give the empty text,
    /// which is present). Nothing for other references, a missing item, data that is not UTF-8 or any
    /// failure of the store.
    std::optional<std::string> resolve(const SecretReference& reference) const override = 0;

    /// Reads the item with that service and account.
    virtual Lookup lookup(std::string_view service, std::string_view account) const = 0;

    /// Stores the value only when no item with that service and account exists: `alreadyPresent` leaves
    /// the existing item as it is, and a keyring that cannot tell whether one exists gives `failed`.
    virtual AddOutcome addIfAbsent(std::string_view value, std::string_view service, std::string_view account) = 0;

    /// Stores the value under service and account, replacing any earlier value. True when stored.
    virtual bool save(std::string_view value, std::string_view service, std::string_view account) = 0;

    /// Removes every item with that service and account. True when none exists afterwards (also when
    /// there was none); false when the store refused.
    virtual bool deleteItem(std::string_view service, std::string_view account) = 0;
};

}  // namespace tolvarine
