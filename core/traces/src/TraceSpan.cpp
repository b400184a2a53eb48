/*
 * Builds spans and converts them to and from JSON. New spans come through `make`, which redacts
 * and shortens free text, filters attributes and normalises times. Reading fills the fields
 * directly from the document, so those steps are not repeated for stored spans.
 */
#include "traces/TraceSpan.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {
constexpr std::size_t spanNameLimit = 200;
constexpr std::size_t spanAttributeValueLimit = 300;
}  // namespace

// Acts as an allow list: `make` drops an attribute with any other key without an error, so a new
// attribute must be added here before it can appear in a span. The set is built once, on first
// use.
const std::unordered_set<std::string>& TraceSpan::allowedAttributeKeys() {
    static const std::unordered_set<std::string> keys{"role",       "route",      "provider",   "model",  "gate",
                                                      "policyRule", "remoteHost", "repository", "branch", "statusCode"};
    return keys;
}

TraceSpan TraceSpan::make(Uuid id, std::optional<Uuid> parentID, TraceOperation operation, std::string_view name,
                          TraceStatus status, Date startedAt, std::optional<Date> endedAt,
                          std::optional<std::int64_t> durationMilliseconds, TokenUsage tokenUsage, CostObservation cost,
                          std::optional<StructuredFailure> failure,
                          const std::map<std::string, std::string>& attributes) {
    const SecretRedactor redactor;
    TraceSpan span;
    span.id = id;
    span.parentID = parentID;
    span.operation = operation;
    // Redaction comes before the cut. The other way round, a secret crossing the 200-character
    // limit could be reduced to a piece the redactor no longer recognises.
    span.name = graphemePrefix(redactor.redact(name).text, spanNameLimit);
    span.status = status;
    span.startedAt = wholeSeconds(startedAt);
    if (endedAt) span.endedAt = wholeSeconds(*endedAt);
    // An absent duration stays absent, while a negative one is stored as 0, so -5 becomes 0. It is
    // not recomputed from the dates above, which have lost their fractions of a second.
    if (durationMilliseconds) span.durationMilliseconds = std::max<std::int64_t>(*durationMilliseconds, 0);
    span.tokenUsage = std::move(tokenUsage);
    span.cost = std::move(cost);
    span.failure = std::move(failure);
    const auto& allowed = allowedAttributeKeys();
    for (const auto& [key, value] : attributes) {
        if (!allowed.contains(key)) continue;
        // Values get the same redaction before cutting, with a limit of 300. The key is stored
        // unchanged, since it has just matched the fixed list.
        span.attributes.emplace(key, graphemePrefix(redactor.redact(value).text, spanAttributeValueLimit));
    }
    return span;
}

// The key names must stay in step with `from_json`; the four optional fields go through
// `setOptional`, matching the `optional` reads there.
void to_json(Json& out, const TraceSpan& span) {
    out = Json::object();
    out["id"] = span.id;
    json::setOptional(out, "parentID", span.parentID);
    out["operation"] = span.operation;
    out["name"] = span.name;
    out["status"] = span.status;
    out["startedAt"] = span.startedAt;
    json::setOptional(out, "endedAt", span.endedAt);
    json::setOptional(out, "durationMilliseconds", span.durationMilliseconds);
    out["tokenUsage"] = json::encode(span.tokenUsage);
    out["cost"] = json::encode(span.cost);
    json::setOptional(out, "failure", span.failure);
    out["attributes"] = json::encode(span.attributes);
}

void from_json(const Json& in, TraceSpan& span) {
    span.id = json::required<Uuid>(in, "id");
    span.parentID = json::optional<Uuid>(in, "parentID");
    span.operation = json::required<TraceOperation>(in, "operation");
    span.name = json::required<std::string>(in, "name");
    span.status = json::required<TraceStatus>(in, "status");
    span.startedAt = json::required<Date>(in, "startedAt");
    span.endedAt = json::optional<Date>(in, "endedAt");
    span.durationMilliseconds = json::optional<std::int64_t>(in, "durationMilliseconds");
    span.tokenUsage = json::required<TokenUsage>(in, "tokenUsage");
    span.cost = json::required<CostObservation>(in, "cost");
    span.failure = json::optional<StructuredFailure>(in, "failure");
    // Keys are not checked against the allowed list here, so narrowing that list does not remove
    // attributes from spans already stored.
    span.attributes = json::required<std::map<std::string, std::string>>(in, "attributes");
}

}  // namespace tolvarine
