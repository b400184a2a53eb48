// The HTTP transport over libcurl: one request in, status code and whole body out, no redirect followed.
#pragma once

#include "foundation/CloudSyncHTTPTransport.hpp"

#include <optional>
#include <string>

namespace tolvarine {

/// Holds no state: every request gets its own connection, and any number may run at once from different
/// threads. Adds nothing to the request beyond what HTTP needs (no content type, no "Expect"), and
/// interprets nothing in the answer. Proxies come from the usual environment variables; a loopback literal
/// host (`isLoopbackHost`) is always reached directly.
class CurlCloudSyncTransport final : public CloudSyncHTTPTransport {
public:
    using CloudSyncHTTPTransport::send;

    /// libcurl is loaded by its SONAME on the first request, not at the program's start. A library that
    /// cannot be loaded fails every request with an `HTTPTransportError` of kind `failed` saying why.
    CurlCloudSyncTransport();
    explicit CurlCloudSyncTransport(std::string librarySoname);

    CloudSyncHTTPResponse send(const HTTPRequest& request, std::stop_token stopToken) override;

    /// The request to follow a redirect with: never one, whatever is proposed.
    static std::optional<HTTPRequest> redirectedRequest(const HTTPRequest& proposed);

private:
    std::string m_librarySoname;
};

}  // namespace tolvarine
