// The production transport of the query expansion: the foundation's HTTP transport (libcurl, a fresh
// connection per request, no redirect ever followed) with the expansion's time-out, status and size
// rules on top.
#pragma once

#include "foundation/CloudSyncHTTPTransport.hpp"
#include "retrieval/LocalQueryExpansionTransport.hpp"

#include <memory>
#include <string_view>

namespace tolvarine {

class CurlLocalQueryExpansionTransport final : public LocalQueryExpansionTransport {
public:
    static constexpr std::string_view invalidResponse =
        "Local query expansion returned an invalid or oversized response.";
    /// How long one exchange may take, from connecting to the last body byte.
    static constexpr double defaultTimeoutSeconds = 8;

    /// Over a fresh libcurl transport.
    CurlLocalQueryExpansionTransport();
    /// Over the given HTTP transport (shared, stateless), with a time-out of its own: each request gets
    /// the shorter of its own time-out and this one.
    explicit CurlLocalQueryExpansionTransport(std::shared_ptr<CloudSyncHTTPTransport> http,
                                              double timeoutSeconds = defaultTimeoutSeconds);

    /// A status outside 200 to 299 (every redirect included), a body over `maximumBytes` (abandoned as
    /// it arrives) or an answer that is not HTTP throws TolvarineError::commandFailed with
    /// `invalidResponse`. Failures of the exchange itself (no connection, time-out, a stop request) pass
    /// on as HTTPTransportError. No cookie, credential or connection is kept between requests.
    std::string send(const HTTPRequest& request, std::size_t maximumBytes, std::stop_token stopToken) override;

private:
    std::shared_ptr<CloudSyncHTTPTransport> m_http;
    double m_timeoutSeconds;
};

}  // namespace tolvarine
