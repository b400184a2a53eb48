/*
 * Pins the value types behind usage and cost figures: an exact decimal, token counts, a cost with
 * currency, and the names of the status enums. Decimal comes first because the cost tests build
 * their amounts with it. For usage and cost the main rule is an asymmetry: make cleans up its
 * arguments, whereas decoding JSON keeps stored values as they are and rejects malformed input.
 * Unset metrics stay distinct from zero throughout.
 */
#include "governance/CostObservation.hpp"
#include "governance/Decimal.hpp"
#include "governance/TokenUsage.hpp"
#include "governance/TraceStatus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvarine;

namespace {

// Reports a failed parse with its text but does not abort, since a fatal assertion cannot be used
// in a function that returns a value. The fallback zero lets the caller's comparison go on without
// dereferencing an empty optional.
Decimal decimal(std::string_view text) {
    auto value = Decimal::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(Decimal());
}

}  // namespace

TEST(Decimal, HoldsExactValuesInOneForm) {
    EXPECT_EQ(decimal("1.5"), decimal("1.50"));
    EXPECT_EQ(decimal("1500"), decimal("1.5e3"));
    // Zero has a single form: neither the sign nor the number of decimals survives.
    EXPECT_EQ(decimal("-0"), Decimal());
    EXPECT_EQ(decimal("0.000"), Decimal());
    // As doubles these two literals are the same number, so the check fails if parsing ever goes
    // through floating point.
    EXPECT_NE(decimal("0.1"), decimal("0.10000000000000001"));
    EXPECT_EQ(decimal("0.1").text(), "0.1");
    EXPECT_EQ(decimal("-0.025").text(), "-0.025");
    EXPECT_EQ(decimal("1.5e3").text(), "1500");
    EXPECT_EQ(decimal("+007.250").text(), "7.25");
    EXPECT_TRUE(decimal("-0.25").isNegative());
    // The magnitude 9223372036854775808 is one above the int64 maximum, so negating the value in
    // 64 bits to print its digits would overflow.
    EXPECT_EQ(Decimal::fromInteger(std::numeric_limits<std::int64_t>::min()).text(), "-9223372036854775808");
    // Beyond bad syntax and surrounding spaces, the list covers limits: an exponent too big for 32
    // bits, a number with 39 digits, and 1e309 and -2e308, which lie past the largest double of
    // about 1.8e308.
    for (const char* bad : {"", "-", ".", "1.2.3", "1e", "e5", "0x10", " 1", "1 ", "nan", "inf", "1e99999999999",
                            "123456789012345678901234567890123456789", "1e309", "-2e308"}) {
        EXPECT_FALSE(Decimal::parse(bad)) << bad;
    }
}

TEST(Decimal, ConvertsFromAndToDoubles) {
    // Expects the short decimal that reads back as the same double, not the long binary expansion
    // 0.1000000000000000055...
    EXPECT_EQ(Decimal::fromDouble(0.1), decimal("0.1"));
    EXPECT_EQ(Decimal::fromDouble(-0.25), decimal("-0.25"));
    EXPECT_EQ(Decimal::fromDouble(1e20), decimal("100000000000000000000"));
    // The smallest subnormal and the largest finite doubles must survive the round trip unchanged;
    // they mark the two ends of the range.
    EXPECT_EQ(Decimal::fromDouble(5e-324)->toDouble(), 5e-324);
    EXPECT_EQ(Decimal::fromDouble(std::numeric_limits<double>::max())->toDouble(), std::numeric_limits<double>::max());
    EXPECT_EQ(Decimal::fromDouble(-std::numeric_limits<double>::max())->toDouble(),
              -std::numeric_limits<double>::max());
    EXPECT_FALSE(Decimal::fromDouble(std::nan("")));
    EXPECT_FALSE(Decimal::fromDouble(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(decimal("2.5").toDouble(), 2.5);
    EXPECT_EQ(decimal("2").toInt64(), 2);
    // Conversion to an integer never rounds or clamps: a fraction gives no value, nor does 1e19,
    // which exceeds the int64 maximum of about 9.22e18.
    EXPECT_FALSE(decimal("2.5").toInt64());
    EXPECT_FALSE(decimal("1e19").toInt64());
}

TEST(Decimal, JsonFormIsANumber) {
    EXPECT_EQ(json::dump(json::encode(decimal("1.50"))), "1.5");
    EXPECT_EQ(json::dump(json::encode(decimal("12"))), "12");
    // Small values are written out in plain digits, without an exponent.
    EXPECT_EQ(json::dump(json::encode(decimal("-0.000123"))), "-0.000123");
    EXPECT_EQ(json::decode<Decimal>(json::parse("0.1")), decimal("0.1"));
    // This is 2^64 - 1, too large for int64 and not exactly representable as a double, so the
    // decoder has to keep the unsigned integer intact.
    EXPECT_EQ(json::decode<Decimal>(json::parse("18446744073709551615")), decimal("18446744073709551615"));
    EXPECT_EQ(json::decode<Decimal>(json::parse("-3")), decimal("-3"));
    // A numeric string is still a string: only JSON numbers decode, and NaN is refused although it
    // is held as a number.
    EXPECT_THROW(json::decode<Decimal>(json::parse("\"1.5\"")), JsonDecodeError);
    EXPECT_THROW(json::decode<Decimal>(Json(std::nan(""))), JsonDecodeError);
}

TEST(TokenUsage, ConstructorFloorsCountsDecodingDoesNot) {
    // The -5 is floored to 0, while the missing count stays unset and is dropped from the JSON.
    // The reported 0 is written, so "none used" and "not known" remain distinguishable.
    const auto usage = TokenUsage::make(MetricAvailability::providerReported, -5, std::nullopt, 12, 0);
    EXPECT_EQ(usage, (TokenUsage{MetricAvailability::providerReported, 0, std::nullopt, 12, 0}));
    EXPECT_EQ(json::dump(json::encode(usage)),
              R"({"availability":"providerReported","inputTokens":0,"outputTokens":12,"reasoningTokens":0})");
    EXPECT_EQ(json::dump(json::encode(TokenUsage::unavailable())), R"({"availability":"unavailable"})");

    // Decoding skips the floor in make, so a stored -3 is read back as -3.
    const auto stored =
        json::decode<TokenUsage>(json::parse(R"({"availability":"providerReported","inputTokens":-3})"));
    EXPECT_EQ(stored.inputTokens, -3);
    EXPECT_FALSE(stored.outputTokens);
    // In order: availability missing, wrong case in its name, a fractional count, and a count
    // beyond int64.
    for (const char* bad : {R"({"inputTokens":1})", R"({"availability":"Unavailable"})",
                            R"({"availability":"unavailable","inputTokens":1.5})",
                            R"({"availability":"unavailable","inputTokens":1e30})"}) {
        EXPECT_THROW(json::decode<TokenUsage>(json::parse(bad)), JsonDecodeError) << bad;
    }
}

TEST(CostObservation, ConstructorNormalisesAmountAndCurrency) {
    // A negative amount becomes zero rather than an error, and the currency is put in upper case.
    EXPECT_EQ(CostObservation::make(MetricAvailability::providerReported, decimal("-0.25"), "usd"),
              (CostObservation{MetricAvailability::providerReported, Decimal(), "USD"}));
    // Twelve letters go in and the first eight come out.
    EXPECT_EQ(CostObservation::make(MetricAvailability::providerReported, std::nullopt, "abcdefghijkl").currency,
              "ABCDEFGH");
    EXPECT_EQ(CostObservation::make(MetricAvailability::providerReported, std::nullopt, "").currency, "");
    // Upper-casing has to handle more than ASCII: the accented first letter changes as well.
    EXPECT_EQ(CostObservation::make(MetricAvailability::providerReported, std::nullopt, "\u00e9ur").currency,
              "\u00c9UR");
    // Even with no amount the currency is set, to USD, which is why it also appears in the JSON
    // below.
    EXPECT_EQ(CostObservation::unavailable(), (CostObservation{MetricAvailability::unavailable, std::nullopt, "USD"}));
    EXPECT_EQ(CostObservation::make(MetricAvailability::providerReported, decimal("1.5"), "USD"),
              CostObservation::make(MetricAvailability::providerReported, decimal("1.50"), "USD"));

    EXPECT_EQ(json::dump(json::encode(CostObservation::unavailable())),
              R"({"availability":"unavailable","currency":"USD"})");
    const auto cost = CostObservation::make(MetricAvailability::providerReported, decimal("0.0125"), "usd");
    EXPECT_EQ(json::dump(json::encode(cost)),
              R"({"availability":"providerReported","amount":0.0125,"currency":"USD"})");
    EXPECT_EQ(json::decode<CostObservation>(json::encode(cost)), cost);
    // Decoding does not normalise: "eur" keeps its lower case, where make would give "EUR". The
    // currency itself is required, as the next check shows.
    EXPECT_EQ(json::decode<CostObservation>(json::parse(R"({"availability":"unavailable","currency":"eur"})")).currency,
              "eur");
    EXPECT_THROW(json::decode<CostObservation>(json::parse(R"({"availability":"unavailable"})")), JsonDecodeError);
}

TEST(TraceStatus, NamesAreExact) {
    EXPECT_EQ(enumFromName<TraceStatus>("needsAttention"), TraceStatus::needsAttention);
    EXPECT_FALSE(enumFromName<TraceStatus>("Running"));
    EXPECT_FALSE(enumFromName<MetricAvailability>("provider_reported"));
}
