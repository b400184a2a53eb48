/*
 * Checks the JSON form of an app-server event: which members are written, which must be present to
 * decode, and that a decoded event equals the one that was encoded. Optional members may be
 * missing from the text, while the kind, text, authority and creation time may not.
 */
#include "codex/CodexAppServerEvent.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

Date unixTime(std::int64_t seconds) {
    return Date(std::chrono::seconds(seconds));
}

TEST(CodexAppServerEventTests, AbsentFieldsAreLeftOutAndReadBackAbsent) {
    const CodexAppServerEvent event{.kind = CodexAppServerEventKind::commandOutput,
                                    .text = {},
                                    .identifier = {},
                                    .tokenUsage = {},
                                    .cost = {},
                                    .toolCall = {},
                                    .itemType = {},
                                    .authoritative = false,
                                    .createdAt = unixTime(1'800'000'000)};
    const auto encoded = json::encode(event);
    // Empty optionals disappear, but an empty text and a false authoritative are values and stay
    // in the output.
    EXPECT_EQ(json::dump(encoded),
              R"({"kind":"commandOutput","text":"","authoritative":false,"createdAt":"2027-01-15T08:00:00Z"})");
    EXPECT_EQ(json::decode<CodexAppServerEvent>(encoded), event);
}

TEST(CodexAppServerEventTests, EveryFieldRoundTrips) {
    // Two of the token counts are absent here, so the round trip has to keep an absent count as
    // absent.
    const CodexAppServerEvent event{
        .kind = CodexAppServerEventKind::completed,
        .text = "done",
        .identifier = "turn-1",
        .tokenUsage = TokenUsage::make(MetricAvailability::providerReported, 12, std::nullopt, 3, std::nullopt),
        .cost = CostObservation::unavailable(),
        .toolCall = std::nullopt,
        .itemType = "agentMessage",
        .authoritative = true,
        .createdAt = unixTime(1'800'000'000),
    };
    EXPECT_EQ(json::decode<CodexAppServerEvent>(json::encode(event)), event);
    // A difference of one second is enough to make two events unequal, so createdAt takes part in
    // the comparison.
    auto later = event;
    later.createdAt = unixTime(1'800'000'001);
    EXPECT_NE(later, event);
}

TEST(CodexAppServerEventTests, DecodingRequiresTheFourRequiredKeysAndAnExactKind) {
    const auto valid =
        Json::parse(R"({"kind":"contextCompacted","text":"","authoritative":true,"createdAt":"2027-01-15T08:00:00Z"})");
    EXPECT_FALSE(json::decode<CodexAppServerEvent>(valid).identifier);
    for (const char* key : {"kind", "text", "authoritative", "createdAt"}) {
        auto missing = valid;
        missing.erase(key);
        EXPECT_THROW(json::decode<CodexAppServerEvent>(missing), JsonDecodeError) << key;
    }
    // Kind names match by exact case: a capital first letter is an error and does not fall back to
    // some default kind.
    auto wrongCase = valid;
    wrongCase["kind"] = "ContextCompacted";
    EXPECT_THROW(json::decode<CodexAppServerEvent>(wrongCase), JsonDecodeError);
}

}  // namespace
}  // namespace tolvarine
