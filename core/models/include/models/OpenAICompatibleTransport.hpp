// The interface through which the compatible chat client sends its one request, so that the network
// can be replaced in isolation.
#pragma once

#include "foundation/HTTPRequest.hpp"

#include <cstddef>
#include <stop_token>
#include <string>

namespace tolvarine {

class OpenAICompatibleTransport {
public:
    virtual ~OpenAICompatibleTransport() = default;

    /// Sends the prepared request and returns the response body. Returns only when the exchange
    /// succeeded by the transport's own rules (for the production transport: no redirect followed, a
    /// status from 200 to 299, a body of at most `maximumBytes` bytes, all within `timeoutSeconds`);
    /// every other outcome throws, a stop request included.
    virtual std::string send(const HTTPRequest& request, double timeoutSeconds, std::size_t maximumBytes,
                             std::stop_token stopToken) = 0;

protected:
    OpenAICompatibleTransport() = default;
    OpenAICompatibleTransport(const OpenAICompatibleTransport&) = default;
    OpenAICompatibleTransport& operator=(const OpenAICompatibleTransport&) = default;
};

}  // namespace tolvarine
