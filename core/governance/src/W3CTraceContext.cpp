/*
 * Generates W3C traceparent values from random UUIDs and converts a trace context to and from
 * JSON, where only the tracestate may be absent.
 */
#include "governance/W3CTraceContext.hpp"

#include "foundation/Uuid.hpp"

#include <algorithm>
#include <cctype>

namespace tolvarine {

namespace {

std::string compactLowerHex(const Uuid& uuid) {
    std::string out;
    for (char c : uuid.text()) {
        // The cast to unsigned char matters because tolower is undefined for negative char values.
        if (c != '-') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

}  // namespace

std::string W3CTraceContext::makeTraceparent() {
    // Version 00, 32 hex digits of trace ID, 16 of parent ID and flags 01 (sampled), 55 characters
    // in all.
    return "00-" + compactLowerHex(Uuid::random()) + "-" + compactLowerHex(Uuid::random()).substr(0, 16) + "-01";
}

void to_json(Json& out, const W3CTraceContext& context) {
    out = Json::object();
    out["traceparent"] = context.traceparent;
    json::setOptional(out, "tracestate", context.tracestate);
}

void from_json(const Json& in, W3CTraceContext& context) {
    context.traceparent = json::required<std::string>(in, "traceparent");
    context.tracestate = json::optional<std::string>(in, "tracestate");
}

}  // namespace tolvarine
