// The answer to one HTTP request: its status code and the whole body.
#pragma once

#include <string>

namespace tolvarine {

struct CloudSyncHTTPResponse {
    /// The status code of the first answer to the request as sent (a redirect is never followed).
    int statusCode = 0;
    /// The whole body as received, bytes that need not be UTF-8; empty when there is none.
    std::string data;

    friend bool operator==(const CloudSyncHTTPResponse&, const CloudSyncHTTPResponse&) = default;
};

}  // namespace tolvarine
