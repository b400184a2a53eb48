// The one interface through which the core exchanges single HTTP requests with remote services, so that
// another implementation can take the real one's place.
#pragma once

#include "foundation/CloudSyncHTTPResponse.hpp"
#include "foundation/HTTPRequest.hpp"

#include <stop_token>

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

protected:
    CloudSyncHTTPTransport() = default;
    CloudSyncHTTPTransport(const CloudSyncHTTPTransport&) = default;
    CloudSyncHTTPTransport& operator=(const CloudSyncHTTPTransport&) = default;
};

}  // namespace tolvarine
