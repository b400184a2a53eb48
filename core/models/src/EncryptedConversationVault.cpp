#include "models/EncryptedConversationVault.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Base64.hpp"
#include "foundation/TolvarineError.hpp"

#include <algorithm>
#include <string>

namespace tolvarine {
namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

}  // namespace

EncryptedConversationVault::EncryptedConversationVault(std::span<const std::uint8_t> keyData) {
    if (keyData.size() != keySize) throw TolvarineError::commandFailed(std::string(keyNot256Bits));
    std::copy(keyData.begin(), keyData.end(), m_key.begin());
}

EncryptedConversationVault::~EncryptedConversationVault() {
    // The key should not linger in freed memory.
    secureErase(m_key);
}

Bytes EncryptedConversationVault::randomKeyData() {
    return secureRandomBytes(keySize);
}

EncryptedConversationRecord EncryptedConversationVault::seal(const CompatibleConversation& conversation,
                                                             const Uuid& sessionID, Date now) const {
    const std::string plaintext = json::dump(json::encode(conversation));
    const std::string additionalData = sessionID.text();
    const Bytes combined = aesGcmSeal(m_key, byteSpan(plaintext), std::nullopt, byteSpan(additionalData));
    if (combined.size() != nonceSize + plaintext.size() + tagSize)
        throw TolvarineError::commandFailed(std::string(payloadNotAssembled));

    EncryptedConversationRecord record;
    record.sessionID = sessionID;
    record.algorithm = std::string(EncryptedConversationRecord::currentAlgorithm);
    record.sealedPayloadBase64 = base64Encode(combined);
    record.turnCount = static_cast<std::int64_t>(conversation.turns.size());
    record.plaintextByteCount = static_cast<std::int64_t>(plaintext.size());
    record.payloadFingerprint = PromptPrivacy::fingerprint(record.sealedPayloadBase64);
    record.updatedAt = now;
    return record;
}

CompatibleConversation EncryptedConversationVault::open(const EncryptedConversationRecord& record) const {
    if (record.algorithm != EncryptedConversationRecord::currentAlgorithm)
        throw TolvarineError::commandFailed(std::string(recordUnsupported));
    const auto combined = base64DecodeStrict(record.sealedPayloadBase64);
    if (!combined) throw TolvarineError::commandFailed(std::string(recordUnsupported));
    if (combined->size() < nonceSize + tagSize) throw CryptoError("The sealed conversation is too short.");
    const std::string additionalData = record.sessionID.text();
    const auto plaintext = aesGcmOpen(m_key, *combined, byteSpan(additionalData));
    if (!plaintext) throw CryptoError("The sealed conversation could not be authenticated.");
    const std::string_view text(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
    return json::decode<CompatibleConversation>(json::parse(text));
}

}  // namespace tolvarine
