// A keychain that holds nothing, for the benchmarks that build a state hub: they never talk to the desktop
// keyring.
#pragma once

#include "foundation/KeychainSecretStore.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine::bench {

class EmptyKeychain final : public KeychainSecretStore {
public:
    std::optional<std::string> resolve(const SecretReference&) const override { return std::nullopt; }
    Lookup lookup(std::string_view, std::string_view) const override { return {}; }
    AddOutcome addIfAbsent(std::string_view, std::string_view, std::string_view) override { return AddOutcome::failed; }
    bool save(std::string_view, std::string_view, std::string_view) override { return false; }
    bool deleteItem(std::string_view, std::string_view) override { return false; }
};

}  // namespace tolvarine::bench
