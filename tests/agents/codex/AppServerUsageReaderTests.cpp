/*
 * Checks how token counts and cost are read from JSON whose key spelling and value types vary.
 * Each text is parsed first and the resulting Json goes to AppServerUsageReader, which returns
 * nothing when it finds no usable value. Counts are read leniently, with strings and fractions
 * accepted, while cost must be a real JSON number.
 */
#include "codex/AppServerUsageReader.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tolvarine {
namespace {

// The parse result is dereferenced unchecked, so a case text has to be well-formed JSON. Numbers
// too large for a double, such as 1e400, are allowed and end up as missing.
std::optional<TokenUsage> usage(std::string_view text) {
    return AppServerUsageReader::tokenUsage(*json::tryParseOverflowAsNull(text));
}

std::optional<CostObservation> cost(std::string_view text) {
    return AppServerUsageReader::costObservation(*json::tryParseOverflowAsNull(text));
}

// The arguments follow the order of TokenUsage::make, with cached before output; nullopt stands
// for a count that was not reported.
TokenUsage reported(std::optional<std::int64_t> input, std::optional<std::int64_t> cached,
                    std::optional<std::int64_t> output, std::optional<std::int64_t> reasoning) {
    return TokenUsage::make(MetricAvailability::providerReported, input, cached, output, reasoning);
}

TEST(AppServerUsageReaderTests, CountsComeFromTheFirstKeyThatReadsAsAnInteger) {
    // The snake_case key is tried first and the camelCase one only if the first does not read as
    // an integer: "x" is passed over for 7, but "12" wins over 99. Fractions are cut, so 3.9 gives
    // 3, and negative counts become 0. If none of the four counts can be read the whole result is
    // nullopt, even when total_tokens is there.
    const struct {
        const char* text;
        std::optional<TokenUsage> expected;
    } cases[] = {
        {R"({"input_tokens":"12","inputTokens":99,"output_tokens":3.9})", reported(12, std::nullopt, 3, std::nullopt)},
        {R"({"input_tokens":"x","inputTokens":7,"cached_input_tokens":null,"cachedInputTokens":"+5"})",
         reported(7, 5, std::nullopt, std::nullopt)},
        {R"({"outputTokens":-4,"reasoningTokens":"-2","reasoning_tokens":true})",
         reported(std::nullopt, std::nullopt, 0, 0)},
        {R"({"input_tokens":1,"cached_input_tokens":2,"output_tokens":3,"reasoning_tokens":4})", reported(1, 2, 3, 4)},
        // Values beyond the 64-bit range are missing, so the second key is read.
        {R"({"input_tokens":9223372036854775808,"inputTokens":1,"output_tokens":1e400,"outputTokens":2})",
         reported(1, std::nullopt, 2, std::nullopt)},
        {R"({"input_tokens":"9223372036854775808","output_tokens":-1e300,"reasoning_tokens":1e19,"cachedInputTokens":6})",
         reported(std::nullopt, 6, std::nullopt, std::nullopt)},
        {R"({"input_tokens":1e400,"total_tokens":5})", std::nullopt},
        {R"({"input_tokens":"1.5","output_tokens":false,"reasoning_tokens":[1]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"input_tokens":1}])", std::nullopt},
        {R"(12)", std::nullopt},
        {R"("12")", std::nullopt},
    };
    for (const auto& testCase : cases) EXPECT_EQ(usage(testCase.text), testCase.expected) << testCase.text;
}

TEST(AppServerUsageReaderTests, CostIsAJsonNumberInUSD) {
    const auto half = CostObservation::make(MetricAvailability::providerReported, Decimal::parse("0.5"), "USD");
    EXPECT_EQ(cost("0.5"), half);
    // The currency in the input is not used: "EUR" still gives a cost in USD.
    EXPECT_EQ(cost(R"({"amount":0.5,"currency":"EUR"})"), half);
    // A negative cost is still reported, but with the default Decimal in place of -2.
    EXPECT_EQ(cost("-2"), CostObservation::make(MetricAvailability::providerReported, Decimal(), "USD"));
    EXPECT_EQ(cost("3"), CostObservation::make(MetricAvailability::providerReported, Decimal::fromInteger(3), "USD"));
    // A quoted number is refused here, although token counts accept one.
    for (const char* text : {R"("0.5")", R"({"amount":"0.5"})", R"({"total":0.5})", "{}", "null", "true", "[0.5]",
                             "1e400", R"({"amount":1e400})"}) {
        EXPECT_FALSE(cost(text)) << text;
    }
    EXPECT_FALSE(AppServerUsageReader::costObservation(Json(std::numeric_limits<double>::infinity())));
}

}  // namespace
}  // namespace tolvarine
