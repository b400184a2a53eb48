// A JSON-RPC notification that carries only its method, such as "initialized".
#pragma once

#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

struct JSONRPCMethodNotification {
    std::string method;

    friend bool operator==(const JSONRPCMethodNotification&, const JSONRPCMethodNotification&) = default;
};

void to_json(Json& out, const JSONRPCMethodNotification& notification);
/// Requires "method".
void from_json(const Json& in, JSONRPCMethodNotification& notification);

}  // namespace tolvarine
