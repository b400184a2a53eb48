/*
 * Keeps one conversation key per project in the keychain, stored as Base64 text under the
 * project's identity. Failures and exceptions come back as nullopt, so callers cannot tell a
 * missing key from a failed lookup.
 */
#include "models/ProjectConversationKeyStore.hpp"

#include "foundation/Base64.hpp"
#include "models/EncryptedConversationVault.hpp"

namespace tolvarine {
namespace {

using Outcome = KeychainSecretStore::Lookup::Outcome;

std::optional<Bytes> decodedKey(const KeychainSecretStore::Lookup& lookup) {
    if (lookup.outcome != Outcome::found) return std::nullopt;
    return base64DecodeStrict(lookup.data);
}

}  // namespace

std::optional<Bytes> ProjectConversationKeyStore::load(std::string_view projectIdentity) const {
    try {
        return decodedKey(m_keychain->lookup(service, projectIdentity));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Bytes> ProjectConversationKeyStore::loadOrCreate(std::string_view projectIdentity) const {
    try {
        const auto existing = m_keychain->lookup(service, projectIdentity);
        // An unreadable item may still hold the key to existing conversations, so no new key is
        // made in its place.
        if (existing.outcome == Outcome::unreadable) return std::nullopt;
        if (auto key = decodedKey(existing)) return key;

        const Bytes key = EncryptedConversationVault::randomKeyData();
        const std::string text = base64Encode(key);
        if (existing.outcome == Outcome::found) {
            // An item that holds no base64 text at all can open nothing; a fresh key takes its place.
            if (!m_keychain->save(text, service, projectIdentity)) return std::nullopt;
            return key;
        }
        switch (m_keychain->addIfAbsent(text, service, projectIdentity)) {
            case KeychainSecretStore::AddOutcome::added:
                return key;
            case KeychainSecretStore::AddOutcome::alreadyPresent:
                // Another writer stored a key after the lookup above. Theirs is loaded and the
                // fresh one dropped, so both sides use the same key.
                return load(projectIdentity);
            case KeychainSecretStore::AddOutcome::failed:
                return std::nullopt;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tolvarine
