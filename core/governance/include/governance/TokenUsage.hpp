// The token counts of one model turn as the provider reported them; a snapshot, never summed.
#pragma once

#include "foundation/Json.hpp"
#include "governance/MetricAvailability.hpp"

#include <cstdint>
#include <optional>

namespace tolvarine {

struct TokenUsage {
    MetricAvailability availability = MetricAvailability::unavailable;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> cachedInputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<std::int64_t> reasoningTokens;

    /// Stores negative counts as 0; absent counts stay absent (an absent count is not zero).
    static TokenUsage make(MetricAvailability availability, std::optional<std::int64_t> inputTokens,
                           std::optional<std::int64_t> cachedInputTokens, std::optional<std::int64_t> outputTokens,
                           std::optional<std::int64_t> reasoningTokens);

    /// Nothing reported: availability `unavailable`, every count absent.
    static TokenUsage unavailable();

    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

void to_json(Json& out, const TokenUsage& usage);
/// Takes the stored values as written (a stored negative count stays negative).
void from_json(const Json& in, TokenUsage& usage);

}  // namespace tolvarine
