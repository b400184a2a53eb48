/*
 * Hashes text with SHA-256 after trimming it; a list of parts is joined by line feeds and hashed
 * the same way.
 */
#include "context/PromptPrivacy.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

std::string PromptPrivacy::fingerprint(std::string_view text) {
    return sha256Hex(trimmed(text));
}

std::string PromptPrivacy::compositeFingerprint(const std::vector<std::string>& parts) {
    return fingerprint(join(parts, "\n"));
}

}  // namespace tolvarine
