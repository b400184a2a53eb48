// Seals and opens a session's history with AES-256-GCM under the project's key, the session's id as
// additional authenticated data, so a record opens only for its own session.
#pragma once

#include "foundation/Crypto.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"
#include "models/CompatibleConversation.hpp"
#include "models/EncryptedConversationRecord.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvarine {

class EncryptedConversationVault {
public:
    static constexpr std::string_view keyNot256Bits = "The encrypted conversation key must be 256 bits.";
    static constexpr std::string_view payloadNotAssembled =
        "The encrypted conversation payload could not be assembled.";
    static constexpr std::string_view recordUnsupported =
        "The encrypted conversation record is unsupported or malformed.";

    /// Throws TolvarineError::commandFailed with `keyNot256Bits` unless the key is exactly 32 bytes.
    explicit EncryptedConversationVault(std::span<const std::uint8_t> keyData);
    ~EncryptedConversationVault();
    EncryptedConversationVault(const EncryptedConversationVault&) = default;
    EncryptedConversationVault& operator=(const EncryptedConversationVault&) = default;

    /// 32 bytes from the system's secure random source.
    static Bytes randomKeyData();

    /// The conversation as JSON with ISO-8601 dates, sealed under a fresh random nonce with the upper-case
    /// text of `sessionID` as additional data; `updatedAt` is `now`. Two seals of one conversation differ.
    EncryptedConversationRecord seal(const CompatibleConversation& conversation, const Uuid& sessionID,
                                     Date now = currentDate()) const;

    /// Throws TolvarineError::commandFailed with `recordUnsupported` for another algorithm tag or a payload
    /// that is not strict standard base64; CryptoError when the payload is too short or does not
    /// authenticate (another key, another session's record, a changed byte); the JSON reader's error for a
    /// plaintext that is not a conversation.
    CompatibleConversation open(const EncryptedConversationRecord& record) const;

private:
    std::array<std::uint8_t, 32> m_key{};
};

}  // namespace tolvarine
