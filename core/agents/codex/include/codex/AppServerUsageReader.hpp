// Token usage and cost as a Codex app-server turn reports them.
#pragma once

#include "foundation/Json.hpp"
#include "governance/CostObservation.hpp"
#include "governance/TokenUsage.hpp"

#include <optional>

namespace tolvarine {

struct AppServerUsageReader {
    AppServerUsageReader() = delete;

    /// From an object: each count from its snake_case key, else its camelCase key ("input_tokens" /
    /// "inputTokens", cached input, output, reasoning), read by the live integer rule. Nothing when
    /// the value is not an object or none of the four counts reads; otherwise a provider-reported
    /// usage with the missing counts absent and negative ones stored as 0.
    static std::optional<TokenUsage> tokenUsage(const Json& value);

    /// From a JSON number, or an object whose "amount" is a JSON number: a provider-reported cost in
    /// "USD" (negative amounts become 0). Nothing for text, a missing amount or anything else.
    static std::optional<CostObservation> costObservation(const Json& value);
};

}  // namespace tolvarine
