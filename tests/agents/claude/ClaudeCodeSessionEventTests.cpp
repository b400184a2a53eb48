/*
 * Checks the names of the event kinds and the JSON form of a session event. Events are encoded,
 * compared as text and decoded back to an equal value, once with the optional fields empty and
 * once with them filled. Decoding is then tried with each required key taken out in turn.
 */
#include "claude/ClaudeCodeSessionEvent.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using Kind = ClaudeCodeSessionEventKind;

// 1'800'000'000 seconds after the Unix epoch is 2027-01-15T08:00:00Z, the createdAt string
// expected below.
const Date eventTime = Date(std::chrono::seconds(1'800'000'000));

TEST(ClaudeCodeSessionEventTests, KindsAreTheSevenCaseNames) {
    std::vector<std::string> names;
    for (const auto kind : allCases<Kind>()) names.push_back(enumString(kind));
    EXPECT_EQ(names, (std::vector<std::string>{"processStarted", "sessionStarted", "assistantDelta", "toolActivity",
                                               "retrying", "completed", "failed"}));
    EXPECT_EQ(enumFromName<Kind>("needsInput"), std::nullopt);
}

TEST(ClaudeCodeSessionEventTests, EncodesTheOptionalFieldsOnlyWhenPresent) {
    const ClaudeCodeSessionEvent bare{Kind::processStarted, "", std::nullopt, {}, {}, {}, eventTime};
    // Empty text is still written, because decoding requires that key, while an empty list of
    // denials leaves its key out.
    EXPECT_EQ(json::dump(json::encode(bare)),
              R"({"kind":"processStarted","text":"","createdAt":"2027-01-15T08:00:00Z"})");
    EXPECT_EQ(json::decode<ClaudeCodeSessionEvent>(json::encode(bare)), bare);

    const ClaudeCodeSessionEvent full{
        Kind::completed,
        "Claude Code turn completed.",
        "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
        0.0123,
        4567,
        TokenUsage::make(MetricAvailability::providerReported, 10, 3, 0, std::nullopt),
        eventTime,
        {{"Bash", "toolu_1", "echo ran > ran.txt"}, {"Write", std::nullopt, std::nullopt}}};
    EXPECT_EQ(json::decode<ClaudeCodeSessionEvent>(json::encode(full)), full);
    // A denial follows the same rule: the second one has just a tool name, so its other two keys
    // are absent.
    EXPECT_EQ(json::dump(json::encode(full).at("permissionDenials")),
              R"([{"toolName":"Bash","toolUseID":"toolu_1","detail":"echo ran > ran.txt"},{"toolName":"Write"}])");
}

TEST(ClaudeCodeSessionEventTests, DecodingNeedsKindTextAndTime) {
    const Json valid = {{"kind", "failed"}, {"text", "x"}, {"createdAt", "2027-01-15T08:00:00Z"}};
    EXPECT_NO_THROW(json::decode<ClaudeCodeSessionEvent>(valid));
    for (const auto* key : {"kind", "text", "createdAt"}) {
        auto missing = valid;
        missing.erase(key);
        EXPECT_THROW(json::decode<ClaudeCodeSessionEvent>(missing), JsonDecodeError) << key;
    }
    auto unknownKind = valid;
    // A kind name outside the seven fails the decode instead of falling back to a known kind.
    unknownKind["kind"] = "cancelled";
    EXPECT_THROW(json::decode<ClaudeCodeSessionEvent>(unknownKind), JsonDecodeError);
}

}  // namespace
}  // namespace tolvarine
