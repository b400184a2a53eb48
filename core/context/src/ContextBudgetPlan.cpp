/*
 * Splits a total token budget into a safety reserve, the mandatory parts (task, governance, tool
 * definitions) and what is left for retrieval. Texts are first turned into token estimates by
 * length and word count, then fromTexts hands the counts to fromCounts, which clamps them and
 * derives reserve, remainder and status. Sums stop at the largest 64-bit value instead of wrapping
 * round. The JSON functions store and restore the results without deriving them again.
 */
#include "context/ContextBudgetPlan.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace tolvarine {

namespace {

constexpr std::int64_t maximum = std::numeric_limits<std::int64_t>::max();

// Counts are never negative here, so only the upper end can overflow.
std::int64_t saturatingAdd(std::int64_t left, std::int64_t right) {
    // Comparing with maximum - right avoids an overflow in the check itself, provided right is not
    // negative. With left = maximum - 2 and right = 5 the result is maximum.
    return left > maximum - right ? maximum : left + right;
}

bool isAsciiWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Words are maximal runs of user-perceived characters whose first scalar lacks the White_Space property.
std::int64_t wordCount(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    if (isAscii(text)) {
        // In ASCII only CR LF forms a multi-scalar character, and both of its scalars are white space.
        for (char c : text) {
            const bool space = isAsciiWhiteSpace(c);
            // A word is counted at its first character, so "a  b" gives 2 however many spaces lie
            // between.
            if (!space && !inWord) ++words;
            inWord = !space;
        }
        return words;
    }
    forEachGrapheme(text, [&](std::string_view character) {
        // A UTF-8 scalar takes at most 4 bytes, so this prefix holds the whole first scalar
        // without decoding a long character.
        const auto first = toScalars(character.substr(0, std::min<std::size_t>(character.size(), 4)));
        const bool space = !first.empty() && hasWhiteSpaceProperty(first.front());
        if (!space && !inWord) ++words;
        inWord = !space;
        return true;
    });
    return words;
}

}  // namespace

std::int64_t ContextBudgetPlan::estimateTokens(std::string_view text) {
    if (text.empty()) return 0;
    const auto scalars = static_cast<std::int64_t>(isAscii(text) ? text.size() : toScalars(text).size());
    // Rounds up: 9 scalars give 2 + 1 = 3.
    const std::int64_t byScalars = scalars / 4 + (scalars % 4 != 0 ? 1 : 0);
    // Short words make the word count win: "a b c d" has 7 scalars, so 2 by length, but 4 words,
    // so the estimate is 4.
    return std::max<std::int64_t>({byScalars, wordCount(text), 1});
}

ContextBudgetPlan ContextBudgetPlan::fromCounts(std::int64_t totalTokens, std::int64_t taskTokens,
                                                std::int64_t governanceTokens, std::int64_t toolDefinitionTokens) {
    ContextBudgetPlan plan;
    plan.totalTokens = std::max<std::int64_t>(totalTokens, 1);
    // A tenth of the total, rounded up: 10001 gives 1001. The fixed minimum replaces it when that
    // is larger.
    const double tenth = std::ceil(static_cast<double>(plan.totalTokens) * 0.1);
    plan.safetyReserveTokens = std::max(minimumSafetyReserveTokens, static_cast<std::int64_t>(tenth));
    plan.taskTokens = std::max<std::int64_t>(taskTokens, 0);
    plan.governanceTokens = std::max<std::int64_t>(governanceTokens, 0);
    plan.toolDefinitionTokens = std::max<std::int64_t>(toolDefinitionTokens, 0);
    const std::int64_t needed = saturatingAdd(plan.safetyReserveTokens, plan.mandatoryTokens());
    // With a total of 10000, a reserve of 2000 and 3000 mandatory tokens, 5000 remain. The
    // comparison keeps the remainder from going negative.
    plan.retrievalTokens = plan.totalTokens > needed ? plan.totalTokens - needed : 0;
    // A total that exactly equals the need is still ready, with 0 tokens for retrieval.
    plan.status = plan.totalTokens < needed ? ContextBudgetStatus::budgetExceeded : ContextBudgetStatus::ready;
    return plan;
}

ContextBudgetPlan ContextBudgetPlan::fromTexts(std::int64_t totalTokens, std::string_view taskText,
                                               std::string_view governanceText,
                                               const std::vector<ToolDescriptor>& toolDescriptors) {
    std::int64_t toolTokens = 0;
    for (const auto& descriptor : toolDescriptors) {
        toolTokens = saturatingAdd(toolTokens, estimateTokens(descriptor.budgetIdentity()));
    }
    return fromCounts(totalTokens, estimateTokens(taskText), estimateTokens(governanceText), toolTokens);
}

std::int64_t ContextBudgetPlan::mandatoryTokens() const {
    // Plans read from JSON keep their stored values, so negative counts are raised to 0 here;
    // saturatingAdd relies on that.
    const auto clamp = [](std::int64_t value) { return std::max<std::int64_t>(value, 0); };
    return saturatingAdd(saturatingAdd(clamp(taskTokens), clamp(governanceTokens)), clamp(toolDefinitionTokens));
}

void to_json(Json& out, const ContextBudgetPlan& plan) {
    out = Json::object();
    out["totalTokens"] = plan.totalTokens;
    out["safetyReserveTokens"] = plan.safetyReserveTokens;
    out["taskTokens"] = plan.taskTokens;
    out["governanceTokens"] = plan.governanceTokens;
    out["toolDefinitionTokens"] = plan.toolDefinitionTokens;
    out["retrievalTokens"] = plan.retrievalTokens;
    out["status"] = json::encode(plan.status);
}

void from_json(const Json& in, ContextBudgetPlan& plan) {
    plan.totalTokens = json::required<std::int64_t>(in, "totalTokens");
    plan.safetyReserveTokens = json::required<std::int64_t>(in, "safetyReserveTokens");
    plan.taskTokens = json::required<std::int64_t>(in, "taskTokens");
    plan.governanceTokens = json::required<std::int64_t>(in, "governanceTokens");
    plan.toolDefinitionTokens = json::required<std::int64_t>(in, "toolDefinitionTokens");
    plan.retrievalTokens = json::required<std::int64_t>(in, "retrievalTokens");
    plan.status = json::required<ContextBudgetStatus>(in, "status");
}

}  // namespace tolvarine
