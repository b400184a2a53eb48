#include "foundation/Crypto.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

TEST(Crypto, Sha256MatchesTheStandardVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, HmacMatchesRfc4231) {
    const std::string key(20, '\x0b');
    EXPECT_EQ(hexLower(hmacSha256(key, "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hexLower(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, SealedBoxRoundTripsAndDetectsTampering) {
    const auto key = secureRandomBytes(32);
    const std::string message = "conversation history";
    const auto box = aesGcmSeal(key, byteSpan(message));
    ASSERT_EQ(box.size(), 12 + message.size() + 16);
    const auto opened = aesGcmOpen(key, box);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), message);

    auto tampered = box;
    tampered[14] ^= 0x01;
    EXPECT_FALSE(aesGcmOpen(key, tampered));
    EXPECT_FALSE(aesGcmOpen(secureRandomBytes(32), box));
    EXPECT_FALSE(aesGcmOpen(key, std::span(box).first(27)));
    EXPECT_THROW(aesGcmSeal(secureRandomBytes(16), byteSpan(message)), CryptoError);

    const auto empty = aesGcmOpen(key, aesGcmSeal(key, {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(Crypto, SealWithAFixedNonceIsDeterministic) {
    const Bytes key(32, 7);
    const std::array<std::uint8_t, 12> nonce{};
    EXPECT_EQ(aesGcmSeal(key, byteSpan("x"), nonce), aesGcmSeal(key, byteSpan("x"), nonce));
}

TEST(Crypto, IncrementalHashEqualsOneShot) {
    Sha256Hasher hasher;
    hasher.update("a");
    hasher.update(std::string_view());
    hasher.update("bc");
    EXPECT_EQ(hexLower(hasher.finish()), sha256Hex("abc"));
}
