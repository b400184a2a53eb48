/*
 * Builds the headers that authenticate a sync request. canonicalText lays out what is signed, and
 * headers computes an HMAC-SHA-256 over it, keyed with the project secret.
 */
#include "sync/CloudSyncRequestSigner.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

// For "get", "/a" and "5" the text is "GET\n/a\n5\n" followed by the hex SHA-256 of the body, with
// no final line break. Another order or separator would give another signature.
std::string CloudSyncRequestSigner::canonicalText(std::string_view method, std::string_view path,
                                                  std::string_view timestamp, std::string_view body) {
    std::string text = uppercased(method);
    text += '\n';
    text += path;
    text += '\n';
    text += timestamp;
    text += '\n';
    text += sha256Hex(body);
    return text;
}

// The timestamp and body must be exactly those sent, because both go into the signature.
std::map<std::string, std::string> CloudSyncRequestSigner::headers(std::string_view method, std::string_view path,
                                                                   std::string_view timestamp, std::string_view body,
                                                                   std::string_view projectID,
                                                                   std::string_view projectSecret) const {
    const auto signature = hmacSha256(projectSecret, canonicalText(method, path, timestamp, body));
    return {
        {"Content-Type", "application/json"},
        {"X-Project-ID", std::string(projectID)},
        {"X-Tolvarine-Timestamp", std::string(timestamp)},
        {"X-Tolvarine-Signature", hexLower(signature)},
    };
}

}  // namespace tolvarine
