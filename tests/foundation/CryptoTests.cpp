/*
 * Compares the hashing and encryption functions with published vectors, byte for byte, and with
 * each other. The vectors pin exact output, while the remaining cases seal and open under keys
 * made on the spot, or feed one message to the hasher in pieces and whole. A sealed box is the
 * 12-byte nonce, the ciphertext and a 16-byte tag, in that order. Opening gives an optional, empty
 * when the box does not authenticate; misuse throws instead.
 */
#include "foundation/Crypto.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

TEST(Crypto, Sha256MatchesTheStandardVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256Hex(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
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
    // Index 14 lies past the nonce, so this flips one bit in the third ciphertext byte and the tag
    // no longer matches.
    tampered[14] ^= 0x01;
    EXPECT_FALSE(aesGcmOpen(key, tampered));
    EXPECT_FALSE(aesGcmOpen(secureRandomBytes(32), box));
    // One byte less than nonce plus tag (12 + 16 = 28), which is the size of a box around an empty
    // message.
    EXPECT_FALSE(aesGcmOpen(key, std::span(box).first(27)));
    EXPECT_THROW(aesGcmSeal(secureRandomBytes(16), byteSpan(message)), CryptoError);

    // The optional says that the box authenticated, its content that nothing was sealed, so both
    // are checked.
    const auto empty = aesGcmOpen(key, aesGcmSeal(key, {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Reads digits in pairs, high half first: "fe" gives 15 * 16 + 14 = 254. Testing i + 1 keeps empty
// text from wrapping and leaves out an unpaired last digit.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(hexDigitValue(hex[i]) * 16 + hexDigitValue(hex[i + 1])));
    return out;
}

// The 256-bit test case with additional data of the GCM submission's test vectors.
TEST(Crypto, SealedBoxWithAdditionalDataMatchesTheStandardVector) {
    const auto key = fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const auto plaintext = fromHex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
        "57ba637b39");
    const auto additional = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const auto nonceBytes = fromHex("cafebabefacedbaddecaf888");
    std::array<std::uint8_t, 12> nonce{};
    // The copy does not check the array's size, so the nonce text must be exactly 24 digits.
    std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());

    const auto box = aesGcmSeal(key, plaintext, nonce, additional);
    EXPECT_EQ(hexLower(box),
              "cafebabefacedbaddecaf888"
              "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
              "93ba7a0abcc9f662"
              "76fc6ece0f4e1768cddf8853bb2d551b");
    EXPECT_EQ(aesGcmOpen(key, box, additional), plaintext);
    auto otherData = additional;
    otherData.back() ^= 0x01;
    EXPECT_FALSE(aesGcmOpen(key, box, otherData));
    // Leaving the additional data out fails like altering it: the box does not carry it, so the
    // opener must supply it.
    EXPECT_FALSE(aesGcmOpen(key, box));
}

TEST(Crypto, SealWithAFixedNonceIsDeterministic) {
    const Bytes key(32, 7);
    const std::array<std::uint8_t, 12> nonce{};
    EXPECT_EQ(aesGcmSeal(key, byteSpan("x"), nonce), aesGcmSeal(key, byteSpan("x"), nonce));
}

TEST(Crypto, IncrementalHashEqualsOneShot) {
    Sha256Hasher hasher;
    hasher.update("a");
    // A default string_view has a null data pointer as well as zero length; it must leave the
    // digest unchanged.
    hasher.update(std::string_view());
    hasher.update("bc");
    EXPECT_EQ(hexLower(hasher.finish()), sha256Hex("abc"));

    // Pieces that straddle the 64-byte blocks.
    const std::string text(1000, 'q');
    Sha256Hasher pieces;
    // 27 pieces of 37 bytes cover 999, and substr cuts the last one to the single byte left.
    for (std::size_t at = 0; at < text.size(); at += 37) pieces.update(std::string_view(text).substr(at, 37));
    EXPECT_EQ(hexLower(pieces.finish()), sha256Hex(text));
    // Once taken, the digest is final: more input is refused, not hashed into a different digest.
    EXPECT_THROW(pieces.update("more"), CryptoError);
    EXPECT_THROW(pieces.finish(), CryptoError);
}
