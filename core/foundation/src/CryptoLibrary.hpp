// The functions of libcrypto that the keyed digests and the sealed boxes call, taken from the library when first
// needed: the program does not map libcrypto before `main`, where loading and relocating it took a few milliseconds
// of every start, and its start needs neither.
#pragma once

#include "foundation/SharedLibrary.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace tolvarine {

struct CryptoLibrary {
    /// The library the keyed digests and boxes load, by the SONAME of OpenSSL 3's stable interface.
    static constexpr const char* defaultSoname = "libcrypto.so.3";

    /// The library of that name, opened and its functions resolved once per process.
    static const CryptoLibrary& named(const std::string& soname = defaultSoname);

    explicit CryptoLibrary(const std::string& soname);
    bool isUsable() const { return error.empty(); }

    SharedLibrary library;
    /// Why the library cannot serve; empty when it can.
    std::string error;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::HMAC) hmac = nullptr;
    decltype(&::EVP_CIPHER_CTX_new) cipherContextNew = nullptr;
    decltype(&::EVP_CIPHER_CTX_free) cipherContextFree = nullptr;
    decltype(&::EVP_CIPHER_CTX_ctrl) cipherContextControl = nullptr;
    decltype(&::EVP_aes_256_gcm) aes256Gcm = nullptr;
    decltype(&::EVP_EncryptInit_ex) encryptInit = nullptr;
    decltype(&::EVP_EncryptUpdate) encryptUpdate = nullptr;
    decltype(&::EVP_EncryptFinal_ex) encryptFinal = nullptr;
    decltype(&::EVP_DecryptInit_ex) decryptInit = nullptr;
    decltype(&::EVP_DecryptUpdate) decryptUpdate = nullptr;
    decltype(&::EVP_DecryptFinal_ex) decryptFinal = nullptr;
    decltype(&::OPENSSL_thread_stop) threadStop = nullptr;
};

}  // namespace tolvarine
