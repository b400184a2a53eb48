#include "models/CompatibleConversation.hpp"

#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

const Date created = dateFromReferenceSeconds(787'000'000.25);

CompatibleConversationTurn turn(std::string user, std::string assistant = "answer", Date at = created) {
    return {Uuid::random(), std::move(user), std::move(assistant), at};
}

ProjectModelSettings limits(std::int64_t turns, std::int64_t bytes) {
    return ProjectModelSettings::make(Uuid::random(), turns, bytes, Date{});
}

// The size written out by hand: the platform's JSON writer puts "/" as "\/" and a whole number of seconds
// without a fraction.
std::size_t handMeasured(const CompatibleConversationTurn& t, const std::string& seconds) {
    const auto escaped = [](const std::string& text) {
        std::size_t size = 2;
        for (const char c : text) size += (c == '/' || c == '"' || c == '\\' || c == '\n') ? 2 : 1;
        return size;
    };
    return std::string(R"({"id":"","user":,"assistant":,"createdAt":})").size() + 36 + escaped(t.user) +
           escaped(t.assistant) + seconds.size();
}

std::string failure(const CompatibleConversation& conversation, const CompatibleConversationTurn& next,
                    const ProjectModelSettings& settings) {
    try {
        conversation.appending(next, settings);
    } catch (const TolvarineError& error) {
        return error.what();
    }
    return "no error";
}

// The rule as written: drop by count, then re-measure the whole conversation after every dropped turn.
CompatibleConversation literalFold(const CompatibleConversation& conversation, const CompatibleConversationTurn& next,
                                   const ProjectModelSettings& settings) {
    std::vector<CompatibleConversationTurn> kept = conversation.turns;
    kept.push_back(next);
    while (kept.size() > static_cast<std::size_t>(settings.maximumConversationTurns)) kept.erase(kept.begin());
    const auto measure = [](const std::vector<CompatibleConversationTurn>& turns) {
        std::size_t size = 12;
        for (std::size_t i = 0; i < turns.size(); ++i)
            size += CompatibleConversation::measuredByteCount(turns[i]) + (i > 0 ? 1 : 0);
        return size;
    };
    while (measure(kept) > static_cast<std::size_t>(settings.maximumConversationBytes) && kept.size() >= 2)
        kept.erase(kept.begin());
    return {kept};
}

TEST(CompatibleConversation, MeasuresTurnsAsThePlatformWriterWritesThem) {
    const auto plain = turn("a/b \"q\"", "line\nbreak");
    EXPECT_EQ(CompatibleConversation::measuredByteCount(plain), handMeasured(plain, "787000000.25"));
    const auto whole = turn("x", "y", dateFromReferenceSeconds(1000));
    EXPECT_EQ(CompatibleConversation::measuredByteCount(whole), handMeasured(whole, "1000"));

    const CompatibleConversation two{{plain, whole}};
    EXPECT_EQ(two.measuredByteCount(), 12 + handMeasured(plain, "787000000.25") + 1 + handMeasured(whole, "1000"));
    EXPECT_EQ(CompatibleConversation{}.measuredByteCount(), 12U);
}

TEST(CompatibleConversation, DropsTheOldestTurnsBeyondTheTurnLimit) {
    CompatibleConversation conversation;
    for (int i = 0; i < 20; ++i) conversation.turns.push_back(turn("turn " + std::to_string(i)));
    const auto next = turn("new");
    const auto appended = conversation.appending(next, limits(20, 262'144));
    ASSERT_EQ(appended.turns.size(), 20U);
    EXPECT_EQ(appended.turns.front(), conversation.turns[1]);
    EXPECT_EQ(appended.turns[18], conversation.turns[19]);
    EXPECT_EQ(appended.turns.back(), next);
    EXPECT_EQ(conversation.turns.size(), 20U);  // the receiver is unchanged

    const auto single = conversation.appending(next, limits(1, 262'144));
    EXPECT_EQ(single.turns, std::vector{next});
    // A stored limit below the range is clamped, so the new turn itself is never dropped.
    EXPECT_EQ(conversation.appending(next, ProjectModelSettings{Uuid::random(), 0, 262'144, Date{}}).turns,
              std::vector{next});
}

TEST(CompatibleConversation, TheByteLimitAppliesToTheTurnAndThenToTheWhole) {
    const std::int64_t limit = ProjectModelSettings::minimumBytes;
    const auto sized = [](std::size_t bytes) {
        auto t = turn("");
        t.user = std::string(bytes - CompatibleConversation::measuredByteCount(t), 'u');
        EXPECT_EQ(CompatibleConversation::measuredByteCount(t), bytes);
        return t;
    };
    const auto exact = sized(static_cast<std::size_t>(limit));
    const auto over = sized(static_cast<std::size_t>(limit) + 1);
    const CompatibleConversation history{{turn("older")}};

    EXPECT_EQ(failure(history, over, limits(20, limit)), CompatibleConversation::turnTooLarge);
    EXPECT_EQ(failure({}, over, limits(20, limit)), CompatibleConversation::turnTooLarge);
    // It fits alone but not within {"turns":[ and ]}, even once the older turn is dropped.
    EXPECT_EQ(failure(history, exact, limits(20, limit)), CompatibleConversation::conversationTooLarge);

    const auto fitting = sized(static_cast<std::size_t>(limit) - 12);
    EXPECT_EQ(history.appending(fitting, limits(20, limit)).turns, std::vector{fitting});
}

TEST(CompatibleConversation, TrimmingAgreesWithTheLiteralRuleOnRandomHistories) {
    std::mt19937 random(20261212);
    for (int round = 0; round < 60; ++round) {
        CompatibleConversation conversation;
        const int count = std::uniform_int_distribution(0, 40)(random);
        for (int i = 0; i < count; ++i) {
            const auto length = std::uniform_int_distribution<std::size_t>(0, 9000)(random);
            conversation.turns.push_back(turn(std::string(length, 'q'), "é/" + std::to_string(i)));
        }
        const auto next = turn(std::string(std::uniform_int_distribution<std::size_t>(0, 30000)(random), 'n'));
        const auto settings = limits(std::uniform_int_distribution(1, 30)(random),
                                     std::uniform_int_distribution<std::int64_t>(65'536, 200'000)(random));
        const auto appended = conversation.appending(next, settings);
        EXPECT_EQ(appended, literalFold(conversation, next, settings)) << "round " << round;
        EXPECT_LE(appended.measuredByteCount(), static_cast<std::size_t>(settings.maximumConversationBytes));
    }
}

TEST(CompatibleConversation, JsonFormHasTurnsWithIsoDates) {
    const auto t = CompatibleConversationTurn{*Uuid::parse("11111111-2222-4333-8444-555555555555"), "u", "a",
                                              dateFromReferenceSeconds(0)};
    const CompatibleConversation conversation{{t}};
    EXPECT_EQ(json::dump(json::encode(conversation)),
              R"({"turns":[{"id":"11111111-2222-4333-8444-555555555555","user":"u","assistant":"a",)"
              R"("createdAt":"2001-01-01T00:00:00Z"}]})");
    EXPECT_EQ(json::decode<CompatibleConversation>(json::encode(conversation)), conversation);
    EXPECT_THROW(json::decode<CompatibleConversation>(json::parse(R"({"turns":[{"id":"x"}]})")), JsonDecodeError);
    EXPECT_THROW(json::decode<CompatibleConversation>(json::parse("{}")), JsonDecodeError);
}

}  // namespace
