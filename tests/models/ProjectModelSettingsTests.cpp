/*
 * Checks the two conversation limits of a project's model settings and their JSON form. The limits
 * are clamped when settings are built through make, but decoding keeps the stored numbers, so the
 * range holds only for settings that came through make. A fixed id and time let results be
 * compared exactly.
 */
#include "models/ProjectModelSettings.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvarine;

namespace {

const Uuid knownSettingsID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Date knownSettingsTime = dateFromUnixSeconds(1'772'355'600);  // 2026-03-01T09:00:00Z

}  // namespace

TEST(ProjectModelSettings, InitializerClampsBothLimits) {
    // The extreme 64-bit values check that clamping itself does not overflow.
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t turns, bytes, expectedTurns, expectedBytes;
    };
    // Turns stay within 1 to 100 and bytes within 65,536 to 4,194,304, both ends included. The
    // pair 101 and 65,535 is one step outside each range and becomes 100 and 65,536.
    const Case cases[] = {
        {0, 1'000, 1, 65'536},           {500, 10'000'000, 100, 4'194'304}, {20, 262'144, 20, 262'144},
        {1, 65'536, 1, 65'536},          {100, 4'194'304, 100, 4'194'304},  {101, 65'535, 100, 65'536},
        {lowest, highest, 1, 4'194'304}, {highest, lowest, 100, 65'536},
    };
    for (const auto& [turns, bytes, expectedTurns, expectedBytes] : cases) {
        const auto settings = ProjectModelSettings::make(knownSettingsID, turns, bytes, knownSettingsTime);
        EXPECT_EQ(settings.maximumConversationTurns, expectedTurns) << turns;
        EXPECT_EQ(settings.maximumConversationBytes, expectedBytes) << bytes;
        EXPECT_EQ(settings.id, knownSettingsID);
        EXPECT_EQ(settings.updatedAt, knownSettingsTime);
    }
}

TEST(ProjectModelSettings, DefaultsHaveAFreshIdentity) {
    const auto first = ProjectModelSettings::defaults(knownSettingsTime);
    // Same time as the first call, so the id is what must tell the two apart.
    const auto second = ProjectModelSettings::defaults(knownSettingsTime);
    EXPECT_EQ(first.maximumConversationTurns, 20);
    EXPECT_EQ(first.maximumConversationBytes, 262'144);
    EXPECT_EQ(first.updatedAt, knownSettingsTime);
    EXPECT_NE(first.id, second.id);
}

TEST(ProjectModelSettings, JsonFormRoundTripsAndDecodesWithoutClamping) {
    const auto settings = ProjectModelSettings::make(knownSettingsID, 30, 100'000, knownSettingsTime);
    const Json expected{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                        {"maximumConversationTurns", 30},
                        {"maximumConversationBytes", 100'000},
                        {"updatedAt", "2026-03-01T09:00:00Z"}};
    EXPECT_EQ(json::encode(settings), expected);
    EXPECT_EQ(json::decode<ProjectModelSettings>(expected), settings);

    // 0 turns and 10 bytes lie below both minimums, yet they come back unchanged; code that reads
    // stored settings cannot count on the clamped range.
    auto unclamped = expected;
    unclamped["maximumConversationTurns"] = 0;
    unclamped["maximumConversationBytes"] = 10;
    const auto decoded = json::decode<ProjectModelSettings>(unclamped);
    EXPECT_EQ(decoded.maximumConversationTurns, 0);
    EXPECT_EQ(decoded.maximumConversationBytes, 10);

    for (const auto& item : expected.items()) {
        auto missing = expected;
        missing.erase(item.key());
        EXPECT_THROW(json::decode<ProjectModelSettings>(missing), JsonDecodeError) << item.key();
    }
    auto text = expected;
    // A number written as text is refused, not converted.
    text["maximumConversationTurns"] = "20";
    EXPECT_THROW(json::decode<ProjectModelSettings>(text), JsonDecodeError);
}
