// The HTTP transport over libcurl: one request in, status code and whole body out, no redirect followed.
#pragma once

#include "foundation/CloudSyncHTTPTransport.hpp"

#include <optional>

namespace tolvarine {

/// Holds no state: every request gets its own connection, and any number may run at once from different
/// threads. Adds nothing to the request beyond what HTTP needs (no content type, no "Expect"), and
/// interprets nothing in the answer. Proxies come from the usual environment variables; a loopback literal
/// host (`isLoopbackHost`) is always reached directly.
class CurlCloudSyncTransport final : public CloudSyncHTTPTransport {
public:
    using CloudSyncHTTPTransport::send;

    CloudSyncHTTPResponse send(const HTTPRequest& request, std::stop_token stopToken) override;

    /// The request to follow a redirect with: never one, whatever is proposed.
    static std::optional<HTTPRequest> redirectedRequest(const HTTPRequest& proposed);
};

}  // namespace tolvarine
