// How one token budget splits into a safety reserve, the mandatory task, governance and tool texts,
// and what is left for retrieved evidence.
#pragma once

#include "context/ContextBudgetStatus.hpp"
#include "context/ToolDescriptor.hpp"
#include "foundation/Json.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvarine {

struct ContextBudgetPlan {
    static constexpr std::int64_t defaultTotalTokens = 12000;
    static constexpr std::int64_t minimumSafetyReserveTokens = 512;

    std::int64_t totalTokens = defaultTotalTokens;
    std::int64_t safetyReserveTokens = 1200;
    std::int64_t taskTokens = 0;
    std::int64_t governanceTokens = 0;
    std::int64_t toolDefinitionTokens = 0;
    std::int64_t retrievalTokens = 10800;
    ContextBudgetStatus status = ContextBudgetStatus::ready;

    /// Estimated model tokens of a text, the same for every model: 0 for the empty text, else the
    /// larger of (Unicode scalars / 4) rounded up and the number of whitespace-separated words (runs
    /// of user-perceived characters), at least 1.
    static std::int64_t estimateTokens(std::string_view text);

    /// The plan for given counts: total at least 1, reserve the larger of 512 and 10 % of the total
    /// (rounded up), negative counts raised to 0, the rest for retrieval. Never fails.
    static ContextBudgetPlan fromCounts(std::int64_t totalTokens, std::int64_t taskTokens,
                                        std::int64_t governanceTokens, std::int64_t toolDefinitionTokens);

    /// The plan for the task and governance texts and the tools' identity lines (each descriptor's
    /// `budgetIdentity` counts once per occurrence). Never fails.
    static ContextBudgetPlan fromTexts(std::int64_t totalTokens, std::string_view taskText,
                                       std::string_view governanceText,
                                       const std::vector<ToolDescriptor>& toolDescriptors);

    /// taskTokens + governanceTokens + toolDefinitionTokens (saturating).
    std::int64_t mandatoryTokens() const;

    friend bool operator==(const ContextBudgetPlan&, const ContextBudgetPlan&) = default;
};

void to_json(Json& out, const ContextBudgetPlan& plan);
/// Every key is required; the stored values are kept (nothing is recomputed).
void from_json(const Json& in, ContextBudgetPlan& plan);

}  // namespace tolvarine
