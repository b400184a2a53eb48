// The stored form of one session's history: the conversation sealed under the project's key, with a few
// descriptive figures that nothing checks when it is opened.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvarine {

struct EncryptedConversationRecord {
    static constexpr std::string_view currentAlgorithm = "AES.GCM.256.v1";

    /// The external agent session it belongs to: the row's identity and the seal's additional data.
    Uuid sessionID{};
    std::string algorithm{currentAlgorithm};
    /// Standard base64, padded, on one line, of nonce (12 bytes), ciphertext and tag (16 bytes).
    std::string sealedPayloadBase64{};
    std::int64_t turnCount = 0;
    /// Bytes of the sealed JSON plaintext.
    std::int64_t plaintextByteCount = 0;
    /// The fingerprint of `sealedPayloadBase64`.
    std::string payloadFingerprint{};
    Date updatedAt{};

    friend bool operator==(const EncryptedConversationRecord&, const EncryptedConversationRecord&) = default;
};

/// Exactly the seven keys, all required when read.
void to_json(Json& out, const EncryptedConversationRecord& record);
void from_json(const Json& in, EncryptedConversationRecord& record);

}  // namespace tolvarine
