// The project's history key in the keyring: created at random once per project, kept nowhere else.
#pragma once

#include "foundation/Crypto.hpp"
#include "foundation/KeychainSecretStore.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace tolvarine {

class ProjectConversationKeyStore {
public:
    static constexpr std::string_view service = "com.tolvarine.model-conversation";

    explicit ProjectConversationKeyStore(std::shared_ptr<KeychainSecretStore> keychain)
        : m_keychain(std::move(keychain)) {}

    /// The key bytes of the item whose account is `projectIdentity` (the fingerprint of the project's
    /// standardised root), whatever their length. Nothing when there is no item, its text is not strict
    /// standard base64, or the keyring cannot be read. Never throws.
    std::optional<Bytes> load(std::string_view projectIdentity) const;

    /// The existing key as `load` finds it; otherwise a new random 32-byte key, stored and returned.
    /// A new key is made only when the keyring says definitely that there is no item (or the item holds
    /// no base64 key at all, which can open nothing); a locked or unreachable keyring gives nothing and
    /// leaves the item alone, so a valid key is never overwritten and no sealed history is orphaned. When
    /// another writer adds the item first, its key is returned. Nothing when storing fails. Never throws.
    std::optional<Bytes> loadOrCreate(std::string_view projectIdentity) const;

private:
    std::shared_ptr<KeychainSecretStore> m_keychain;
};

}  // namespace tolvarine
