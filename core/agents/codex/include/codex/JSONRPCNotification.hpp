// A JSON-RPC notification with a params record. App-server messages carry no "jsonrpc" member.
#pragma once

#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

template <typename Params>
struct JSONRPCNotification {
    std::string method;
    Params params{};

    friend bool operator==(const JSONRPCNotification&, const JSONRPCNotification&) = default;
};

template <typename Params>
void to_json(Json& out, const JSONRPCNotification<Params>& notification) {
    out = Json::object();
    out["method"] = notification.method;
    out["params"] = json::encode(notification.params);
}

/// Requires "method" and "params".
template <typename Params>
void from_json(const Json& in, JSONRPCNotification<Params>& notification) {
    notification.method = json::required<std::string>(in, "method");
    notification.params = json::required<Params>(in, "params");
}

}  // namespace tolvarine
