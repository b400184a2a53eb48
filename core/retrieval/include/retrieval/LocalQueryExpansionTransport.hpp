// The interface through which the query-expansion client sends its one request, so that another
// implementation can take the network's place.
#pragma once

#include "foundation/HTTPRequest.hpp"

#include <cstddef>
#include <stop_token>
#include <string>

namespace tolvarine {

class LocalQueryExpansionTransport {
public:
    virtual ~LocalQueryExpansionTransport() = default;

    /// Sends the prepared request and returns the whole response body. Returns only when the exchange
    /// succeeded by the transport's rules (for the production transport: no redirect followed, a status
    /// from 200 to 299, a body of at most `maximumBytes` bytes, within its time-out); every other
    /// outcome throws, a stop request included.
    virtual std::string send(const HTTPRequest& request, std::size_t maximumBytes, std::stop_token stopToken) = 0;

protected:
    LocalQueryExpansionTransport() = default;
    LocalQueryExpansionTransport(const LocalQueryExpansionTransport&) = default;
    LocalQueryExpansionTransport& operator=(const LocalQueryExpansionTransport&) = default;
};

}  // namespace tolvarine
