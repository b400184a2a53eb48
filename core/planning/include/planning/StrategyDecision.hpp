// The way a plan chose to reach its goals, the alternatives it set aside and when to reconsider.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvarine {

struct StrategyDecision {
    Uuid id{};
    /// At most 1,000 characters when made, as is the rationale; neither is trimmed.
    std::string preferredApproach{};
    /// Each item at most 500 characters when made, as are those of the trade-offs and revisit lists.
    std::vector<std::string> alternatives{};
    std::vector<std::string> tradeoffs{};
    std::string rationale{};
    std::vector<std::string> revisitWhen{};

    static constexpr std::size_t textLimit = 1000;
    static constexpr std::size_t itemLimit = 500;

    /// The strategy of the given fields, texts and list items cut, nothing trimmed. Never fails.
    static StrategyDecision make(StrategyDecision fields);

    friend bool operator==(const StrategyDecision&, const StrategyDecision&) = default;
};

void to_json(Json& out, const StrategyDecision& strategy);
/// Every key is required; values are taken as stored.
void from_json(const Json& in, StrategyDecision& strategy);

}  // namespace tolvarine
