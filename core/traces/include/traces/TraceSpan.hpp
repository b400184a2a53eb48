// One timed step inside a trace: what it measured, how it ended, its token and cost figures, a bounded
// failure and at most ten kinds of redacted attributes.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/CostObservation.hpp"
#include "governance/TokenUsage.hpp"
#include "governance/TraceStatus.hpp"
#include "traces/StructuredFailure.hpp"
#include "traces/TraceOperation.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tolvarine {

struct TraceSpan {
    Uuid id;
    /// Absent for a root span.
    std::optional<Uuid> parentID;
    TraceOperation operation = TraceOperation::task;
    /// Redacted, at most 200 characters.
    std::string name;
    TraceStatus status = TraceStatus::running;
    Date startedAt;
    /// Absent while running.
    std::optional<Date> endedAt;
    /// Whole milliseconds, never negative.
    std::optional<std::int64_t> durationMilliseconds;
    TokenUsage tokenUsage;
    CostObservation cost;
    std::optional<StructuredFailure> failure;
    /// Only the allowed keys; each value redacted, at most 300 characters.
    std::map<std::string, std::string> attributes;

    /// Redacts and cuts the name, clamps a negative duration to 0 and keeps only the allowed attributes,
    /// their values redacted and cut. The dates are kept to the whole second, the precision they are
    /// stored with. Never fails.
    static TraceSpan make(Uuid id, std::optional<Uuid> parentID, TraceOperation operation, std::string_view name,
                          TraceStatus status, Date startedAt, std::optional<Date> endedAt,
                          std::optional<std::int64_t> durationMilliseconds, TokenUsage tokenUsage, CostObservation cost,
                          std::optional<StructuredFailure> failure,
                          const std::map<std::string, std::string>& attributes);

    /// role, route, provider, model, gate, policyRule, remoteHost, repository, branch, statusCode.
    static const std::unordered_set<std::string>& allowedAttributeKeys();

    friend bool operator==(const TraceSpan&, const TraceSpan&) = default;
};

/// `parentID`, `endedAt`, `durationMilliseconds` and `failure` are written only when present and may be
/// missing; every other key is required. Decoded values are taken as stored.
void to_json(Json& out, const TraceSpan& span);
void from_json(const Json& in, TraceSpan& span);

}  // namespace tolvarine
