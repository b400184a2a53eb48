// A JSON-RPC request with a params record and the optional W3C trace member. App-server messages
// carry no "jsonrpc" member, and request ids are always integers.
#pragma once

#include "foundation/Json.hpp"
#include "governance/W3CTraceContext.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

template <typename Params>
struct JSONRPCRequest {
    std::string method;
    std::int64_t id = 0;
    Params params{};
    std::optional<W3CTraceContext> trace;

    friend bool operator==(const JSONRPCRequest&, const JSONRPCRequest&) = default;
};

/// "trace" only when present.
template <typename Params>
void to_json(Json& out, const JSONRPCRequest<Params>& request) {
    out = Json::object();
    out["method"] = request.method;
    out["id"] = request.id;
    out["params"] = json::encode(request.params);
    json::setOptional(out, "trace", request.trace);
}

/// Requires "method", an integer "id" and "params"; a missing or null "trace" is absent.
template <typename Params>
void from_json(const Json& in, JSONRPCRequest<Params>& request) {
    request.method = json::required<std::string>(in, "method");
    request.id = json::required<std::int64_t>(in, "id");
    request.params = json::required<Params>(in, "params");
    request.trace = json::optional<W3CTraceContext>(in, "trace");
}

}  // namespace tolvarine
