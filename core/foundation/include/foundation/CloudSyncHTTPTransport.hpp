// The one interface through which the core exchanges single HTTP requests with remote services, so that
// another implementation can take the real one's place.
#pragma once

#include "foundation/CloudSyncHTTPResponse.hpp"
#include "foundation/HTTPRequest.hpp"

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvarine {

class CloudSyncHTTPTransport {
public:
    virtual ~CloudSyncHTTPTransport() = default;

    /// Sends the request as prepared and returns the first answer's status code and whole body, whatever
    /// the status (2xx to 5xx alike; a redirect is returned, never followed). Throws
    /// TolvarineError::commandFailed "Cloud sync returned a non-HTTP response." for a URL whose scheme is
    /// not http or https or an answer that is not HTTP, and HTTPTransportError when the exchange itself
    /// fails, including when `stopToken` asks it to stop.
    virtual CloudSyncHTTPResponse send(const HTTPRequest& request, std::stop_token stopToken) = 0;

    CloudSyncHTTPResponse send(const HTTPRequest& request) { return send(request, std::stop_token()); }

    /// Sends the request with its body capped at `maximumBytes` (a longer body is abandoned as it
    /// arrives) and returns the body of a successful answer. A status outside 200 to 299 (every redirect
    /// included), a body over the cap or an answer that is not HTTP throws TolvarineError::commandFailed
    /// with `failureMessage`, the body dropped unseen. Failures of the exchange itself (no connection,
    /// time-out, TLS, a stop request) pass on as HTTPTransportError.
    std::string successfulBody(HTTPRequest request, std::size_t maximumBytes, std::stop_token stopToken,
                               std::string_view failureMessage);

protected:
    CloudSyncHTTPTransport() = default;
    CloudSyncHTTPTransport(const CloudSyncHTTPTransport&) = default;
    CloudSyncHTTPTransport& operator=(const CloudSyncHTTPTransport&) = default;
};

}  // namespace tolvarine
