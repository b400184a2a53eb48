#include "foundation/Crypto.hpp"

#include "CryptoLibrary.hpp"

#include <gcrypt.h>

#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>

namespace tolvarine {

namespace {

// Set once the library has served: what only tidies up after it never loads it.
std::atomic<const CryptoLibrary*> openedLibrary{nullptr};

// Throws where the library cannot be had, with the loader's reason.
const CryptoLibrary& crypto() {
    // Looked up once: a digest of a short text costs less than the lookup.
    static const CryptoLibrary& library = []() -> const CryptoLibrary& {
        const CryptoLibrary& named = CryptoLibrary::named();
        if (named.isUsable()) openedLibrary.store(&named, std::memory_order_release);
        return named;
    }();
    if (!library.isUsable()) throw CryptoError(library.error);
    return library;
}

struct CipherContextDeleter {
    // A context exists only where the library served.
    void operator()(EVP_CIPHER_CTX* context) const { crypto().cipherContextFree(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
constexpr std::size_t maximumCipherInput = static_cast<std::size_t>(std::numeric_limits<int>::max());

// SHA-256 through libgcrypt, which the toolkit's session bus library already maps into every process of ours:
// opening libcrypto, reading its configuration and fetching its provider cost 5-6 ms, which a start would pay for
// its first ids and its store's folder alone. libgcrypt uses the processor's SHA instructions as libcrypto does.
void requireDigestLibrary() {
    // Its first use sets the library up; a library older than the one built against cannot be relied on.
    static const bool compatible = ::gcry_check_version(GCRYPT_VERSION) != nullptr;
    if (!compatible) throw CryptoError("The installed libgcrypt is older than " GCRYPT_VERSION);
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    requireDigestLibrary();
    Sha256Digest digest{};
    ::gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data.data(), data.size());
    return digest;
}

Sha256Digest sha256(std::string_view text) {
    return sha256(byteSpan(text));
}

struct Sha256Hasher::State {
    gcry_md_hd_t handle = nullptr;
    // The library would go on hashing after its digest was read, and give another, wrong digest.
    bool finished = false;
};

Sha256Hasher::Sha256Hasher() : m_state(nullptr) {
    requireDigestLibrary();
    auto state = std::make_unique<State>();
    if (::gcry_md_open(&state->handle, GCRY_MD_SHA256, 0) != 0) throw CryptoError("SHA-256 context allocation failed");
    m_state = state.release();
}

Sha256Hasher::~Sha256Hasher() {
    ::gcry_md_close(m_state->handle);
    delete m_state;
}

void Sha256Hasher::update(std::span<const std::uint8_t> data) {
    if (m_state->finished) throw CryptoError("SHA-256 was fed after its digest was taken");
    if (!data.empty()) ::gcry_md_write(m_state->handle, data.data(), data.size());
}

Sha256Digest Sha256Hasher::finish() {
    if (m_state->finished) throw CryptoError("SHA-256's digest was already taken");
    m_state->finished = true;
    Sha256Digest digest{};
    const unsigned char* result = ::gcry_md_read(m_state->handle, GCRY_MD_SHA256);
    if (result == nullptr) throw CryptoError("SHA-256 failed");
    std::copy_n(result, digest.size(), digest.begin());
    return digest;
}

std::string hexLower(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto byte : data) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::string sha256Hex(std::string_view text) {
    return hexLower(sha256(text));
}

Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Sha256Digest digest{};
    unsigned int length = 0;
    static const std::uint8_t emptyKey = 0;
    const void* keyData = key.empty() ? &emptyKey : key.data();
    if (crypto().hmac(crypto().sha256(), keyData, static_cast<int>(key.size()), message.data(), message.size(),
                      digest.data(), &length) == nullptr) {
        throw CryptoError("HMAC-SHA256 failed");
    }
    return digest;
}

Sha256Digest hmacSha256(std::string_view key, std::string_view message) {
    return hmacSha256(byteSpan(key), byteSpan(message));
}

Bytes secureRandomBytes(std::size_t count) {
    // The kernel's source directly: the library's generator would first read its configuration and set up its
    // providers, a few milliseconds of every start-up, which makes an id before anything else needs the library.
    Bytes bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw CryptoError("secure random source failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

Bytes aesGcmSeal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
                 std::optional<std::array<std::uint8_t, 12>> nonce, std::span<const std::uint8_t> additionalData) {
    if (key.size() != 32) throw CryptoError("AES-256-GCM needs a 32-byte key");
    // The cipher takes lengths as int.
    if (plaintext.size() > maximumCipherInput || additionalData.size() > maximumCipherInput)
        throw CryptoError("AES-256-GCM input is too large");
    std::array<std::uint8_t, nonceSize> iv{};
    if (nonce) {
        iv = *nonce;
    } else {
        const auto random = secureRandomBytes(nonceSize);
        std::copy(random.begin(), random.end(), iv.begin());
    }

    const CryptoLibrary& library = crypto();
    CipherContext context(library.cipherContextNew());
    if (!context) throw CryptoError("AES-256-GCM context allocation failed");
    Bytes box(nonceSize + plaintext.size() + tagSize);
    std::copy(iv.begin(), iv.end(), box.begin());
    int written = 0;
    int finalWritten = 0;
    int additionalWritten = 0;
    if (library.encryptInit(context.get(), library.aes256Gcm(), nullptr, key.data(), iv.data()) != 1 ||
        (!additionalData.empty() &&
         library.encryptUpdate(context.get(), nullptr, &additionalWritten, additionalData.data(),
                               static_cast<int>(additionalData.size())) != 1) ||
        (!plaintext.empty() && library.encryptUpdate(context.get(), box.data() + nonceSize, &written, plaintext.data(),
                                                     static_cast<int>(plaintext.size())) != 1) ||
        library.encryptFinal(context.get(), box.data() + nonceSize + written, &finalWritten) != 1 ||
        library.cipherContextControl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize),
                                     box.data() + nonceSize + plaintext.size()) != 1) {
        throw CryptoError("AES-256-GCM encryption failed");
    }
    return box;
}

std::optional<Bytes> aesGcmOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealedBox,
                                std::span<const std::uint8_t> additionalData) {
    if (key.size() != 32 || sealedBox.size() < nonceSize + tagSize) return std::nullopt;
    if (sealedBox.size() > maximumCipherInput || additionalData.size() > maximumCipherInput) return std::nullopt;
    const auto cipherSize = sealedBox.size() - nonceSize - tagSize;
    const CryptoLibrary& library = crypto();
    CipherContext context(library.cipherContextNew());
    if (!context) throw CryptoError("AES-256-GCM context allocation failed");
    Bytes plaintext(cipherSize);
    Sha256Digest tagCopy{};
    std::copy_n(sealedBox.data() + nonceSize + cipherSize, tagSize, tagCopy.begin());
    int written = 0;
    int finalWritten = 0;
    int additionalWritten = 0;
    if (library.decryptInit(context.get(), library.aes256Gcm(), nullptr, key.data(), sealedBox.data()) != 1 ||
        (!additionalData.empty() &&
         library.decryptUpdate(context.get(), nullptr, &additionalWritten, additionalData.data(),
                               static_cast<int>(additionalData.size())) != 1) ||
        (cipherSize > 0 && library.decryptUpdate(context.get(), plaintext.data(), &written,
                                                 sealedBox.data() + nonceSize, static_cast<int>(cipherSize)) != 1) ||
        library.cipherContextControl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), tagCopy.data()) !=
            1) {
        return std::nullopt;
    }
    if (library.decryptFinal(context.get(), plaintext.data() + written, &finalWritten) != 1) return std::nullopt;
    return plaintext;
}

void secureErase(std::span<std::uint8_t> bytes) noexcept {
    if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

void releaseThreadCryptoState() noexcept {
    // A thread of a program that never needed the library has nothing of it to free.
    if (const CryptoLibrary* library = openedLibrary.load(std::memory_order_acquire)) library->threadStop();
}

}  // namespace tolvarine
