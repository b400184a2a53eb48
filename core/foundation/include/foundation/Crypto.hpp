// SHA-256 over libgcrypt; HMAC-SHA256 and AES-256-GCM sealed boxes over OpenSSL, which is loaded when first needed
// (a library that cannot be loaded is a CryptoError naming why); secure random bytes from the kernel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

/// Failure of the cryptographic library itself (not of the caller's input).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline std::span<const std::uint8_t> byteSpan(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view text);

/// Lower-case hexadecimal, two digits per byte, no separator.
std::string hexLower(std::span<const std::uint8_t> data);

/// hexLower(sha256(text)): the digest of the bytes exactly as given, without trimming.
std::string sha256Hex(std::string_view text);

/// SHA-256 fed in pieces, for data that should not be held in memory at once.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view text) { update(byteSpan(text)); }
    /// The digest of everything fed so far; the hasher cannot be fed or finished afterwards (a CryptoError).
    Sha256Digest finish();

private:
    struct State;
    State* m_state;
};

Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
Sha256Digest hmacSha256(std::string_view key, std::string_view message);

/// Bytes from the operating system's secure random source.
Bytes secureRandomBytes(std::size_t count);

/// AES-256-GCM with a 32-byte key. The sealed box is nonce (12) + ciphertext + tag (16).
/// `nonce` defaults to a fresh random one. `additionalData` is authenticated but not encrypted: the box
/// opens only with the same bytes. Throws CryptoError for a key of the wrong size.
Bytes aesGcmSeal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
                 std::optional<std::array<std::uint8_t, 12>> nonce = std::nullopt,
                 std::span<const std::uint8_t> additionalData = {});

/// Opens a sealed box; nothing when it is too short, was tampered with, the key is wrong or the
/// additional data differs from the sealing's.
std::optional<Bytes> aesGcmOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealedBox,
                                std::span<const std::uint8_t> additionalData = {});

/// Overwrites the bytes with zeros in a way the compiler cannot leave out, for keys and plaintexts that
/// should not linger in freed memory.
void secureErase(std::span<std::uint8_t> bytes) noexcept;

/// Frees the crypto library's state of the calling thread now rather than at its exit. A detached worker
/// calls it before it reports its end, so that nothing of it is still being torn down when the
/// application exits right after that report. Later crypto calls on the thread work as before.
void releaseThreadCryptoState() noexcept;

}  // namespace tolvarine
