// Signs a request to the cloud record service with the project's shared secret, without sending it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tolvarine {

struct CloudSyncRequestSigner {
    /// The four headers: "Content-Type" "application/json", "X-Project-ID", "X-Tolvarine-Timestamp" and
    /// "X-Tolvarine-Signature", the lower-case hexadecimal HMAC-SHA256, keyed with the secret's UTF-8
    /// bytes, of the method in upper case, the path, the timestamp and the body's SHA-256 in hexadecimal,
    /// joined by line feeds. Path and timestamp are used as given. Never fails.
    std::map<std::string, std::string> headers(std::string_view method, std::string_view path,
                                               std::string_view timestamp, std::string_view body,
                                               std::string_view projectID, std::string_view projectSecret) const;

    /// The text that is signed.
    static std::string canonicalText(std::string_view method, std::string_view path, std::string_view timestamp,
                                     std::string_view body);
};

}  // namespace tolvarine
