// One fully prepared HTTP request: everything a transport sends, exactly as the caller set it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {

struct HTTPRequest {
    /// The request method, sent as given ("GET", "POST", "PUT", ...).
    std::string method = "GET";
    /// An absolute http or https URL.
    std::string url;
    /// Header fields in order, sent as given; a name may repeat.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The body bytes; sent when not empty, and always (possibly empty) for POST, PUT and PATCH.
    std::string body;
    /// Seconds for the whole exchange, from connecting to the last body byte. Absent, +infinity or a value
    /// too large to represent means no limit; NaN and negative values count as 0 (fails at once).
    std::optional<double> timeoutSeconds = 60.0;
    /// Largest body accepted; a longer answer aborts the transfer and fails. Absent means no limit.
    std::optional<std::size_t> responseSizeLimit;

    friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

}  // namespace tolvarine
