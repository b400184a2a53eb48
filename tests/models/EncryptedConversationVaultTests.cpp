#include "models/EncryptedConversationVault.hpp"

#include "foundation/Base64.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarine;

namespace {

const Uuid session = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
const Date sealedAt = dateFromReferenceSeconds(800'000'000);

CompatibleConversation conversation() {
    return {
        {{Uuid::random(), "How do I run the tests?", "Run ./scripts/test.", dateFromReferenceSeconds(787'000'000.75)},
         {Uuid::random(), "And the 基准?", "cmake --build build/release", dateFromReferenceSeconds(787'000'100)}}};
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TolvarineError& error) {
        return std::string("command: ") + error.what();
    } catch (const CryptoError&) {
        return "crypto";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "none";
}

TEST(EncryptedConversationVault, SealsIntoTheExactLayoutAndOpensWithWholeSecondDates) {
    const Bytes key = EncryptedConversationVault::randomKeyData();
    ASSERT_EQ(key.size(), 32U);
    const EncryptedConversationVault vault(key);
    const auto original = conversation();
    const auto record = vault.seal(original, session, sealedAt);

    EXPECT_EQ(record.sessionID, session);
    EXPECT_EQ(record.algorithm, "AES.GCM.256.v1");
    EXPECT_EQ(record.turnCount, 2);
    EXPECT_EQ(record.updatedAt, sealedAt);
    EXPECT_EQ(record.payloadFingerprint, sha256Hex(record.sealedPayloadBase64));
    EXPECT_EQ(record.sealedPayloadBase64.find_first_of("\r\n"), std::string::npos);

    // nonce (12) + ciphertext + tag (16), opened here independently with the session id as additional data.
    const auto combined = base64DecodeStrict(record.sealedPayloadBase64);
    ASSERT_TRUE(combined);
    ASSERT_EQ(combined->size(), 12 + static_cast<std::size_t>(record.plaintextByteCount) + 16);
    const auto plaintext = aesGcmOpen(key, *combined, byteSpan(session.text()));
    ASSERT_TRUE(plaintext);
    const std::string text(plaintext->begin(), plaintext->end());
    EXPECT_NE(text.find(R"("createdAt":"2025-12-09T19:06:40Z")"), std::string::npos) << text;

    auto expected = original;
    for (auto& turn : expected.turns) turn.createdAt = wholeSeconds(turn.createdAt);
    EXPECT_EQ(vault.open(record), expected);
}

TEST(EncryptedConversationVault, EachSealIsFresh) {
    const EncryptedConversationVault vault(EncryptedConversationVault::randomKeyData());
    const auto first = vault.seal(conversation(), session, sealedAt);
    const auto again = vault.seal(vault.open(first), session, sealedAt);
    EXPECT_NE(first.sealedPayloadBase64, again.sealedPayloadBase64);
    EXPECT_NE(first.payloadFingerprint, again.payloadFingerprint);
    EXPECT_EQ(first.turnCount, again.turnCount);
    EXPECT_EQ(first.plaintextByteCount, again.plaintextByteCount);
    EXPECT_EQ(vault.open(vault.seal({}, session, sealedAt)), CompatibleConversation{});
}

TEST(EncryptedConversationVault, OnlyTheSameKeySessionAndBytesOpenARecord) {
    const Bytes key = EncryptedConversationVault::randomKeyData();
    const EncryptedConversationVault vault(key);
    const auto record = vault.seal(conversation(), session, sealedAt);
    const auto combined = *base64DecodeStrict(record.sealedPayloadBase64);

    // A changed byte anywhere (nonce, ciphertext, tag) fails authentication.
    for (const std::size_t index : {std::size_t{0}, std::size_t{11}, std::size_t{12}, combined.size() / 2,
                                    combined.size() - 16, combined.size() - 1}) {
        auto tampered = combined;
        tampered[index] ^= 0x01;
        auto altered = record;
        altered.sealedPayloadBase64 = base64Encode(tampered);
        EXPECT_EQ(errorOf([&] { vault.open(altered); }), "crypto") << index;
    }
    auto otherSession = record;
    otherSession.sessionID = Uuid::random();
    EXPECT_EQ(errorOf([&] { vault.open(otherSession); }), "crypto");
    const EncryptedConversationVault otherKey(EncryptedConversationVault::randomKeyData());
    EXPECT_EQ(errorOf([&] { otherKey.open(record); }), "crypto");
    auto tooShort = record;
    tooShort.sealedPayloadBase64 = base64Encode(Bytes(27, 0));
    EXPECT_EQ(errorOf([&] { vault.open(tooShort); }), "crypto");

    // A sealed text that is no conversation is the reader's error.
    auto notAConversation = record;
    notAConversation.sealedPayloadBase64 =
        base64Encode(aesGcmSeal(key, byteSpan(std::string(R"({"turns":7})")), std::nullopt, byteSpan(session.text())));
    EXPECT_EQ(errorOf([&] { vault.open(notAConversation); }).rfind("other: ", 0), 0U);
}

TEST(EncryptedConversationVault, RefusesOtherFormatsAndKeySizes) {
    const EncryptedConversationVault vault(EncryptedConversationVault::randomKeyData());
    const auto record = vault.seal(conversation(), session, sealedAt);
    const std::string unsupported = "command: " + std::string(EncryptedConversationVault::recordUnsupported);
    for (const auto* algorithm : {"AES.GCM.256.v2", "aes.gcm.256.v1", "AES.GCM.256.v1 ", ""}) {
        auto altered = record;
        altered.algorithm = algorithm;
        EXPECT_EQ(errorOf([&] { vault.open(altered); }), unsupported) << algorithm;
    }
    const auto& payload = record.sealedPayloadBase64;
    for (const auto& text : {payload.substr(0, 8) + "\n" + payload.substr(8), payload + " ", payload.substr(1),
                             std::string("not base64!")}) {
        auto altered = record;
        altered.sealedPayloadBase64 = text;
        EXPECT_EQ(errorOf([&] { vault.open(altered); }), unsupported) << text.substr(0, 20);
    }

    const std::string wrongSize = "command: " + std::string(EncryptedConversationVault::keyNot256Bits);
    for (const std::size_t size : {0, 16, 31, 33}) {
        EXPECT_EQ(errorOf([&] { EncryptedConversationVault(Bytes(size, 7)); }), wrongSize) << size;
    }
}

TEST(EncryptedConversationRecord, StoredFormHasExactlyTheSevenKeys) {
    const EncryptedConversationVault vault(EncryptedConversationVault::randomKeyData());
    const auto record = vault.seal(conversation(), session, sealedAt);
    const auto encoded = json::encode(record);
    std::vector<std::string> keys;
    for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionID", "algorithm", "sealedPayloadBase64", "turnCount",
                                              "plaintextByteCount", "payloadFingerprint", "updatedAt"}));
    EXPECT_EQ(json::decode<EncryptedConversationRecord>(encoded), record);
    for (const auto& key : keys) {
        auto partial = encoded;
        partial.erase(key);
        EXPECT_THROW(json::decode<EncryptedConversationRecord>(partial), JsonDecodeError) << key;
    }
}

}  // namespace
