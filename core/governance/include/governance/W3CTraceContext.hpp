// The W3C Trace Context identity of one agent turn: a `traceparent` value and an optional `tracestate`.
#pragma once

#include "foundation/Json.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct W3CTraceContext {
    std::string traceparent;
    std::optional<std::string> tracestate;

    /// A fresh value "00-<32 hex trace id>-<16 hex parent id>-01", both ids lower-case hexadecimal
    /// taken from random version-4 UUIDs (so never all zeros). Never fails.
    static std::string makeTraceparent();

    friend bool operator==(const W3CTraceContext&, const W3CTraceContext&) = default;
};

/// "tracestate" only when present.
void to_json(Json& out, const W3CTraceContext& context);
/// Requires "traceparent" as text; other keys are ignored.
void from_json(const Json& in, W3CTraceContext& context);

}  // namespace tolvarine
