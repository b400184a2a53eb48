/*
 * Pins the rules of the JSON helpers: strict typed decoding with error paths, exact enum names,
 * dumping, a nesting cap and the handling of numbers too large for a double. Two small nested
 * types stand for the structs that callers decode. The later tests work on raw text, and the last
 * one compares a computed string size with real output over random strings.
 */
#include "foundation/Json.hpp"

#include "foundation/AgentRole.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace tolvarine;

namespace {

struct Inner {
    std::int64_t durationMs = 0;
    friend bool operator==(const Inner&, const Inner&) = default;
};
void to_json(Json& out, const Inner& value) {
    out = Json{{"durationMs", value.durationMs}};
}
void from_json(const Json& in, Inner& value) {
    value.durationMs = json::required<std::int64_t>(in, "durationMs");
}

struct Outer {
    std::vector<Inner> items;
    std::optional<std::string> note;
};
// The items must be present, while the note may be missing or null.
void from_json(const Json& in, Outer& value) {
    value.items = json::required<std::vector<Inner>>(in, "items");
    value.note = json::optional<std::string>(in, "note");
}

}  // namespace

TEST(Json, DecodeErrorsNameTheirPath) {
    // The second item holds the wrong type, so the error has to carry index 1 and the field name:
    // "items[1].durationMs".
    const auto document = json::parse(R"({"items":[{"durationMs":1},{"durationMs":"x"}]})");
    try {
        json::decode<Outer>(document);
        FAIL();
    } catch (const JsonDecodeError& error) {
        EXPECT_STREQ(error.what(), "items[1].durationMs: expected an integer");
    }
    // An optional member may be null but not of another type.
    EXPECT_THROW(json::decode<Outer>(json::parse(R"({"items":[],"note":5})")), JsonDecodeError);
    EXPECT_FALSE(json::decode<Outer>(json::parse(R"({"items":[],"note":null})")).note);
    EXPECT_EQ(json::decode<Inner>(json::encode(Inner{7})), Inner{7});
}

TEST(Json, IntegersAreStrict) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // A fraction of zero counts as whole, so 42.0 passes and 42.5 does not. 9223372036854775807 is
    // the largest 64-bit value and one more is refused. The last two numbers are whole but out of
    // range.
    const Case cases[] = {
        {"42", true},
        {"-42", true},
        {"42.0", true},
        {"42.5", false},
        {"9223372036854775807", true},
        {"9223372036854775808", false},
        {"1e300", false},
        {"-9.3e18", false},
        {"\"42\"", false},
        {"true", false},
    };
    for (const auto& c : cases) {
        const auto value = json::parse(c.text);
        if (c.accepted) {
            EXPECT_NO_THROW(json::decode<std::int64_t>(value)) << c.text;
        } else {
            EXPECT_THROW(json::decode<std::int64_t>(value), JsonDecodeError) << c.text;
        }
    }
    // One above the largest 32-bit value; the smallest one is still accepted on the next line.
    EXPECT_THROW(json::decode<std::int32_t>(json::parse("2147483648")), JsonDecodeError);
    EXPECT_EQ(json::decode<std::int32_t>(json::parse("-2147483648")), std::numeric_limits<std::int32_t>::min());
}

TEST(Json, EnumsUseExactCaseNames) {
    EXPECT_EQ(json::encode(AgentRole::docsChecker), Json("docsChecker"));
    EXPECT_EQ(json::decode<AgentRole>(Json("releaseChecker")), AgentRole::releaseChecker);
    EXPECT_THROW(json::decode<AgentRole>(Json("Chief")), JsonDecodeError);
    // Looking up a name directly throws its own exception type, unlike the same failure met while
    // decoding JSON.
    EXPECT_THROW(enumFromNameOrThrow<AgentRole>("nobody"), UnknownEnumName);
}

TEST(Json, DumpRefusesNonFiniteAndKeepsOrder) {
    Json value = Json::object();
    // Added before "a" so that insertion order and sorted order give different texts.
    value["z"] = 1;
    value["a"] = "/x";
    EXPECT_EQ(json::dump(value), R"({"z":1,"a":"/x"})");
    // The second argument makes the slash come out escaped.
    EXPECT_EQ(json::dumpSorted(value, true), R"({"a":"\/x","z":1})");
    value["n"] = std::nan("");
    EXPECT_THROW(json::dump(value), JsonEncodeError);
    // The infinity sits in an object inside an array, so checking the top level alone would miss
    // it.
    Json nested = Json::array({Json::object({{"v", std::numeric_limits<double>::infinity()}})});
    EXPECT_THROW(json::dump(nested), JsonEncodeError);
}

TEST(Json, ParseCapsNestingAndReportsSyntaxErrors) {
    EXPECT_THROW(json::parse(std::string(600, '[') + std::string(600, ']')), JsonDecodeError);
    EXPECT_NO_THROW(json::parse(std::string(100, '[') + std::string(100, ']')));
    // Brackets inside a string do not count as nesting, and the escaped quote does not end the
    // string. The real depth is 1, within the cap of 2.
    EXPECT_NO_THROW(json::parse(R"({"text":"[[[[[[ \" {{{{"})", 2));
    EXPECT_THROW(json::parse("{\"a\":"), JsonDecodeError);
    EXPECT_FALSE(json::tryParse("not json"));
}

TEST(Json, OverflowingNumbersReadAsNullWithoutLosingTheDocument) {
    EXPECT_FALSE(json::tryParse(R"({"a":1e400})"));
    // The value decides, not the exponent: 0.001e310 is 1e307 and fits, while 123456789e301 is
    // about 1.2e309 and becomes null. Numbers too small turn into 0.0, and "1e400" inside a string
    // is left alone.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"a":1e400,"b":"1e400","c":[-1.8e308,2]})", R"({"a":null,"b":"1e400","c":[null,2]})"},
        {R"([1.7976931348623157e308,123456789e301,0.001e310,0.00001e314])",
         R"([1.7976931348623157e+308,null,1e+307,null])"},
        {R"([1e-400,0e999,-0.0])", R"([0.0,0.0,-0.0])"},
        {R"({"id":"\"","n":[1E+999]})", R"({"id":"\"","n":[null]})"},
    };
    for (const auto& testCase : cases) {
        const auto parsed = json::tryParseOverflowAsNull(testCase.text);
        ASSERT_TRUE(parsed) << testCase.text;
        EXPECT_EQ(parsed->dump(), testCase.expected) << testCase.text;
    }
    // Malformed numbers and broken documents stay refused.
    for (const char* text : {"[1e400e5]", "[01e400]", "[1.e400]", "[1e]", R"({"a":1e400)", "[1e400 1]"}) {
        EXPECT_FALSE(json::tryParseOverflowAsNull(text)) << text;
    }
}

TEST(Json, DumpedStringSizeIsTheLengthDumpWrites) {
    std::mt19937 random(7);
    // The length 14 is one more than the 13 characters written, so the closing NUL joins the
    // alphabet. Bytes are picked one at a time, which often cuts the multi-byte characters into
    // invalid UTF-8.
    const std::string alphabet = std::string("ab/\"\\\b\f\n\r\t\x01\x1f\x7f", 14) + "é日\xff\xc3";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Lengths run from 0 to 11, so the empty string is covered.
        const auto length = random() % 12;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        for (const bool slashes : {false, true}) {
            // The size must match the written text byte for byte, quotes and escapes included. An
            // escaped slash takes two bytes instead of one.
            EXPECT_EQ(json::dumpedStringSize(text, slashes), json::dump(Json(text), slashes).size()) << text;
        }
    }
}
