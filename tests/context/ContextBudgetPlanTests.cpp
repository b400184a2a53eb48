/*
 * Checks how a token budget is divided among a safety reserve, the task, governance text, tool
 * definitions and retrieval. Texts are first turned into token estimates, and these counts then go
 * through the same arithmetic as fromCounts, which clamps its inputs, sets the reserve aside and
 * leaves the rest to retrieval. A plan whose fixed parts do not fit is still returned, with status
 * budgetExceeded and no retrieval tokens. JSON decoding does none of this arithmetic: it takes the
 * stored numbers and status as they are.
 */
#include "context/ContextBudgetPlan.hpp"

#include "RepeatedText.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvarine;

namespace {

using test::repeated;

// The braces fill the fields by position, and six of them share one integer type, so two swapped
// arguments would compile without complaint. Keep the parameters in the order in which the plan
// declares its fields.
ContextBudgetPlan plan(std::int64_t total, std::int64_t reserve, std::int64_t task, std::int64_t governance,
                       std::int64_t tools, std::int64_t retrieval, ContextBudgetStatus status) {
    return ContextBudgetPlan{total, reserve, task, governance, tools, retrieval, status};
}

}  // namespace

TEST(ContextBudgetPlan, EstimatesTokensFromScalarsAndWords) {
    struct Case {
        std::string text;
        std::int64_t expected;
    };
    // The expected values equal the larger of two counts: the Unicode scalars divided by four and
    // rounded up, and the words between white space. "a b c d e" has 9 scalars, which gives 3, but
    // 5 words, so the result is 5. "hello world" has 11 scalars, which gives 3, and 2 words, so
    // the result is 3.
    const Case cases[] = {
        {"", 0},
        {" ", 1},
        {"\t", 1},
        {"        ", 2},
        {"hello", 2},
        {"a b c d e", 5},
        {"hello world", 3},
        {std::string(400, 'x'), 100},
        {"\xE6\x9F\xA5\xE7\x9C\x8B\xE5\xBD\x93\xE5\x89\x8D\xE9\xA1\xB9\xE7\x9B\xAE", 2},  // 查看当前项目
        // Chinese words separated by an ideographic space (U+3000) still count as words.
        {"\xE4\xB8\xAD\xE3\x80\x80\xE6\x96\x87\xE3\x80\x80\xE5\xAD\x97", 3},
        {"e\xCC\x81", 1},                                       // one character, two scalars
        {repeated("e\xCC\x81", 4), 2},                          // 8 scalars, one word
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB x", 2},  // emoji sequence: 3 scalars + space + x
        {"a\r\nb\r\nc", 3},                                     // CR LF is one white-space character
        {"a\u00A0b", 2},                                        // no-break space separates words
        {"a\u200Bb\u200Bc\u200Bd\u200Be", 3},                   // zero-width space is not white space
        {"\xFF\xFF\xFF\xFF\xFF", 2},                            // invalid bytes count as replacement scalars
        {"a \xCC\x81 b", 2},                                    // a space with a combining mark is white space
    };
    for (const auto& c : cases) EXPECT_EQ(ContextBudgetPlan::estimateTokens(c.text), c.expected) << c.text;
}

TEST(ContextBudgetPlan, SplitsTheTotal) {
    using S = ContextBudgetStatus;
    struct Case {
        std::int64_t total, task, governance, tools;
        ContextBudgetPlan expected;
    };
    // The reserve is a tenth of the total, rounded up, but at least 512: 5120 gives 512 and 5121
    // gives 513. Totals below 1 become 1 and negative counts become 0. Retrieval gets the
    // remainder, as in 12000 - 1200 - 100 - 2000 - 300 = 8400. Using up the total exactly is still
    // ready (1200 + 10800); one token more (1200 + 10000 + 500 + 301 = 12001) exceeds it.
    const Case cases[] = {
        {12000, 100, 2000, 300, plan(12000, 1200, 100, 2000, 300, 8400, S::ready)},
        {12000, 10800, 0, 0, plan(12000, 1200, 10800, 0, 0, 0, S::ready)},
        {12000, 10000, 500, 301, plan(12000, 1200, 10000, 500, 301, 0, S::budgetExceeded)},
        {0, 0, 0, 0, plan(1, 512, 0, 0, 0, 0, S::budgetExceeded)},
        {-40, 0, 0, 0, plan(1, 512, 0, 0, 0, 0, S::budgetExceeded)},
        {511, 0, 0, 0, plan(511, 512, 0, 0, 0, 0, S::budgetExceeded)},
        {512, 0, 0, 0, plan(512, 512, 0, 0, 0, 0, S::ready)},
        {513, 0, 0, 0, plan(513, 512, 0, 0, 0, 1, S::ready)},
        {5120, 0, 0, 0, plan(5120, 512, 0, 0, 0, 4608, S::ready)},
        {5121, 0, 0, 0, plan(5121, 513, 0, 0, 0, 4608, S::ready)},
        {20000, 0, 0, 0, plan(20000, 2000, 0, 0, 0, 18000, S::ready)},
        {12000, -5, -1, -100, plan(12000, 1200, 0, 0, 0, 10800, S::ready)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContextBudgetPlan::fromCounts(c.total, c.task, c.governance, c.tools), c.expected)
            << c.total << " " << c.task << " " << c.governance << " " << c.tools;
    }
}

TEST(ContextBudgetPlan, HugeCountsSaturateInsteadOfOverflowing) {
    const auto maximum = std::numeric_limits<std::int64_t>::max();
    // Plain addition of three maximum values would overflow a signed integer, which is undefined
    // behaviour, so the sum has to stop at the maximum.
    const auto huge = ContextBudgetPlan::fromCounts(12000, maximum, maximum, maximum);
    EXPECT_EQ(huge.status, ContextBudgetStatus::budgetExceeded);
    EXPECT_EQ(huge.retrievalTokens, 0);
    EXPECT_EQ(huge.mandatoryTokens(), maximum);
    // The largest total tests the reserve on its own: rounding a tenth up by first adding to the
    // total would overflow, hence the check that the reserve stays positive.
    const auto wide = ContextBudgetPlan::fromCounts(maximum, 0, 0, 0);
    EXPECT_EQ(wide.status, ContextBudgetStatus::ready);
    EXPECT_GT(wide.safetyReserveTokens, 0);
    EXPECT_EQ(wide.retrievalTokens, maximum - wide.safetyReserveTokens);
}

TEST(ContextBudgetPlan, CountsTextsAndToolIdentities) {
    const auto tool =
        ToolDescriptor::make("codex", "commandExecution", ToolKind::command, ToolProtocolSource::codexAppServer,
                             std::string(64, 'a'), std::string(64, 'b'), ToolEffects{}, std::nullopt, true);
    // A tool is charged by the estimate of its budgetIdentity text: 191 / 4 rounds up to 48.
    const auto toolTokens = ContextBudgetPlan::estimateTokens(tool.budgetIdentity());
    EXPECT_EQ(toolTokens, 48);  // 191 scalars in one word

    const auto none = ContextBudgetPlan::fromTexts(12000, "hello world", std::string(400, 'x'), {});
    EXPECT_EQ(none, ContextBudgetPlan::fromCounts(12000, 3, 100, 0));
    // The same tool listed twice is charged twice, 96 tokens, and empty governance text costs
    // nothing. Retrieval is left with 12000 - 1200 - 3 - 96 = 10701.
    const auto twice = ContextBudgetPlan::fromTexts(12000, "hello world", "", {tool, tool});
    EXPECT_EQ(twice.toolDefinitionTokens, 2 * toolTokens);
    EXPECT_EQ(twice.governanceTokens, 0);
    EXPECT_EQ(twice.retrievalTokens, 12000 - 1200 - 3 - 2 * toolTokens);
}

TEST(ContextBudgetPlan, JsonKeepsStoredValues) {
    const auto ready = ContextBudgetPlan::fromCounts(12000, 100, 2000, 300);
    EXPECT_EQ(json::dump(json::encode(ready)),
              R"({"totalTokens":12000,"safetyReserveTokens":1200,"taskTokens":100,"governanceTokens":2000,)"
              R"("toolDefinitionTokens":300,"retrievalTokens":8400,"status":"ready"})");
    EXPECT_EQ(json::decode<ContextBudgetPlan>(json::encode(ready)), ready);

    // A status and a reserve that disagree with the other numbers survive decoding, so a reader of
    // stored plans cannot assume that the parts add up.
    auto contradictory = json::encode(ready);
    contradictory["status"] = "budgetExceeded";
    contradictory["safetyReserveTokens"] = 3;
    const auto read = json::decode<ContextBudgetPlan>(contradictory);
    EXPECT_EQ(read.status, ContextBudgetStatus::budgetExceeded);
    EXPECT_EQ(read.safetyReserveTokens, 3);

    // The loop walks a named object that outlives it, and erases from a fresh encoding each time
    // so that the walk is not disturbed.
    const auto readyJson = json::encode(ready);
    for (const auto& [key, value] : readyJson.items()) {
        auto missing = json::encode(ready);
        missing.erase(key);
        EXPECT_THROW(json::decode<ContextBudgetPlan>(missing), JsonDecodeError) << key;
    }
    auto unknown = json::encode(ready);
    unknown["status"] = "exceeded";
    EXPECT_THROW(json::decode<ContextBudgetPlan>(unknown), JsonDecodeError);
    // A fractional count is refused, not rounded to 12000.
    auto fraction = json::encode(ready);
    fraction["totalTokens"] = 12000.5;
    EXPECT_THROW(json::decode<ContextBudgetPlan>(fraction), JsonDecodeError);
}
