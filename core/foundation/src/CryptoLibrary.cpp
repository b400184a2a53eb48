/*
 * Binds the libcrypto functions to typed pointers at run time, with `loadedOnce` behind `named` so
 * that callers share one instance; the pointers are for use only while `isUsable()` is true.
 */
#include "CryptoLibrary.hpp"

namespace tolvarine {

const CryptoLibrary& CryptoLibrary::named(const std::string& soname) {
    return SharedLibrary::loadedOnce<CryptoLibrary>(soname);
}

CryptoLibrary::CryptoLibrary(const std::string& soname) : library(soname) {
    library.resolve(sha256, "EVP_sha256");
    library.resolve(hmac, "HMAC");
    library.resolve(cipherContextNew, "EVP_CIPHER_CTX_new");
    library.resolve(cipherContextFree, "EVP_CIPHER_CTX_free");
    library.resolve(cipherContextControl, "EVP_CIPHER_CTX_ctrl");
    library.resolve(aes256Gcm, "EVP_aes_256_gcm");
    library.resolve(encryptInit, "EVP_EncryptInit_ex");
    library.resolve(encryptUpdate, "EVP_EncryptUpdate");
    library.resolve(encryptFinal, "EVP_EncryptFinal_ex");
    library.resolve(decryptInit, "EVP_DecryptInit_ex");
    library.resolve(decryptUpdate, "EVP_DecryptUpdate");
    library.resolve(decryptFinal, "EVP_DecryptFinal_ex");
    library.resolve(threadStop, "OPENSSL_thread_stop");
    // The constructor records a failed load here instead of throwing it; a non-empty text is what
    // turns `isUsable()` false.
    if (!library.isUsable()) error = "Could not load the cryptography library: " + library.error();
}

}  // namespace tolvarine
