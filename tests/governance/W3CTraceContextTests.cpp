/*
 * Generated traceparent strings are checked position by position and for repeats, then the JSON
 * form is checked in both directions. The JSON test uses values such as "t", since decoding does
 * not check the traceparent's shape.
 */
#include "governance/W3CTraceContext.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tolvarine;

namespace {

bool isLowerHex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "00-" + 32 hex digits + "-" + 16 hex digits + "-01", with the version-4 marks of the two UUIDs.
bool hasTraceparentShape(std::string_view value) {
    // The length is tested first, so the fixed positions after it exist: 3 + 32 = 35, 36 + 16 =
    // 52, 52 + 3 = 55.
    if (value.size() != 55 || value.substr(0, 3) != "00-" || value[35] != '-' || value.substr(52) != "-01")
        return false;
    const auto traceID = value.substr(3, 32);
    const auto parentID = value.substr(36, 16);
    // The parent has only a UUID's first 16 digits, so it carries the version mark but not the
    // variant digit at index 16.
    return isLowerHex(traceID) && isLowerHex(parentID) && traceID[12] == '4' && parentID[12] == '4' &&
           std::string_view("89ab").find(traceID[16]) != std::string_view::npos;
}

}  // namespace

TEST(W3CTraceContext, TraceparentShape) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto value = W3CTraceContext::makeTraceparent();
        EXPECT_EQ(value.size(), 55u);
        EXPECT_TRUE(hasTraceparentShape(value)) << value;
        seen.insert(value);
    }
    // A set drops duplicates, so 50 entries mean 50 different values.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(W3CTraceContext, JsonForm) {
    const W3CTraceContext plain{W3CTraceContext::makeTraceparent(), std::nullopt};
    EXPECT_EQ(json::encode(plain), (Json{{"traceparent", plain.traceparent}}));
    const W3CTraceContext withState{"00-x-y-01", "vendor=1"};
    EXPECT_EQ(json::dump(json::encode(withState)), R"({"traceparent":"00-x-y-01","tracestate":"vendor=1"})");
    // An unknown key is skipped and a missing tracestate becomes nullopt.
    EXPECT_EQ(json::decode<W3CTraceContext>(json::parse(R"({"traceparent":"t","other":1})")),
              (W3CTraceContext{"t", std::nullopt}));
    EXPECT_THROW(json::decode<W3CTraceContext>(json::parse(R"({"tracestate":"s"})")), JsonDecodeError);
    EXPECT_THROW(json::decode<W3CTraceContext>(json::parse(R"({"traceparent":5})")), JsonDecodeError);
}
