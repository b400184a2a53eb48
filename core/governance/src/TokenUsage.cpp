/*
 * Builds token counts that are either absent or non-negative, and converts them to and from JSON.
 * The clamping happens in the factory, while reading from JSON assigns the stored figures
 * directly.
 */
#include "governance/TokenUsage.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// Keeps "not known" apart from "none used": an absent count stays absent, -5 becomes 0 and 12
// stays 12.
std::optional<std::int64_t> floorAtZero(std::optional<std::int64_t> count) {
    if (!count) return std::nullopt;
    return std::max<std::int64_t>(*count, 0);
}

}  // namespace

TokenUsage TokenUsage::make(MetricAvailability availability, std::optional<std::int64_t> inputTokens,
                            std::optional<std::int64_t> cachedInputTokens, std::optional<std::int64_t> outputTokens,
                            std::optional<std::int64_t> reasoningTokens) {
    return TokenUsage{availability, floorAtZero(inputTokens), floorAtZero(cachedInputTokens), floorAtZero(outputTokens),
                      floorAtZero(reasoningTokens)};
}

// All four counts are left absent rather than zero, so that missing figures cannot be read as a
// measured zero.
TokenUsage TokenUsage::unavailable() {
    return make(MetricAvailability::unavailable, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void to_json(Json& out, const TokenUsage& usage) {
    out = Json::object();
    out["availability"] = usage.availability;
    json::setOptional(out, "inputTokens", usage.inputTokens);
    json::setOptional(out, "cachedInputTokens", usage.cachedInputTokens);
    json::setOptional(out, "outputTokens", usage.outputTokens);
    json::setOptional(out, "reasoningTokens", usage.reasoningTokens);
}

// Only the availability is required; each count may be missing. The keys must stay the same as
// those written by to_json.
void from_json(const Json& in, TokenUsage& usage) {
    usage.availability = json::required<MetricAvailability>(in, "availability");
    usage.inputTokens = json::optional<std::int64_t>(in, "inputTokens");
    usage.cachedInputTokens = json::optional<std::int64_t>(in, "cachedInputTokens");
    usage.outputTokens = json::optional<std::int64_t>(in, "outputTokens");
    usage.reasoningTokens = json::optional<std::int64_t>(in, "reasoningTokens");
}

}  // namespace tolvarine
