// The production transport of the compatible chat client: the foundation's HTTP transport (libcurl, no
// redirect ever followed) with the client's status and size rules on top.
#pragma once

#include "foundation/CloudSyncHTTPTransport.hpp"
#include "models/OpenAICompatibleTransport.hpp"

#include <memory>
#include <string_view>

namespace tolvarine {

class CurlOpenAICompatibleTransport final : public OpenAICompatibleTransport {
public:
    static constexpr std::string_view statusOrSizeFailure =
        "The compatible API response failed status or size validation.";

    /// Over a fresh libcurl transport.
    CurlOpenAICompatibleTransport();
    /// Over the given HTTP transport (shared, stateless).
    explicit CurlOpenAICompatibleTransport(std::shared_ptr<CloudSyncHTTPTransport> http);

    /// The request goes out with `timeoutSeconds` for the whole exchange (connection to the last body
    /// byte) and the body capped at `maximumBytes`: a longer body is abandoned as it arrives. A status
    /// outside 200 to 299 (every redirect included), a body over the cap or an answer that is not HTTP
    /// throws TolvarineError::commandFailed with `statusOrSizeFailure`, and the body is dropped unseen.
    /// Failures of the exchange itself (no connection, time-out, TLS, a stop request) pass on as the
    /// HTTP transport's HTTPTransportError. Nothing is kept between calls.
    std::string send(const HTTPRequest& request, double timeoutSeconds, std::size_t maximumBytes,
                     std::stop_token stopToken) override;

private:
    std::shared_ptr<CloudSyncHTTPTransport> m_http;
};

}  // namespace tolvarine
