/*
 * Reads token counts and cost from JSON the agent attached to a turn. Both readers give nullopt
 * when nothing usable is there, so a caller can tell an unreported value from a reported zero.
 * Results are marked as reported by the provider.
 */
#include "codex/AppServerUsageReader.hpp"

#include "codex/AppServerIncomingMessage.hpp"

namespace tolvarine {

namespace {

std::optional<std::int64_t> count(const Json& object, std::string_view first, std::string_view second) {
    for (const auto key : {first, second}) {
        if (const Json* value = json::member(object, key)) {
            // A first spelling that is present but not an integer does not end the search; the
            // second is still tried.
            if (auto integer = AppServerIncomingMessage::integer(*value)) return integer;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TokenUsage> AppServerUsageReader::tokenUsage(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto input = count(value, "input_tokens", "inputTokens");
    const auto cachedInput = count(value, "cached_input_tokens", "cachedInputTokens");
    const auto output = count(value, "output_tokens", "outputTokens");
    const auto reasoning = count(value, "reasoning_tokens", "reasoningTokens");
    if (!input && !cachedInput && !output && !reasoning) return std::nullopt;
    return TokenUsage::make(MetricAvailability::providerReported, input, cachedInput, output, reasoning);
}

std::optional<CostObservation> AppServerUsageReader::costObservation(const Json& value) {
    const Json* amount = &value;
    // Takes either a bare number such as 0.25 or an object with an amount member; the currency is
    // not read from it.
    if (value.is_object()) amount = json::member(value, "amount");
    if (amount == nullptr || !amount->is_number()) return std::nullopt;
    // A non-finite amount has no decimal form and is treated as not reported.
    const auto decimal = Decimal::fromDouble(amount->get<double>());
    if (!decimal) return std::nullopt;
    return CostObservation::make(MetricAvailability::providerReported, decimal, "USD");
}

}  // namespace tolvarine
