// The simple budget ranking of a finished evidence list: the most trusted and fresh evidence first, then
// the smallest, and everything that fits the budget.
#pragma once

#include "context/ContextEvidence.hpp"

#include <cstdint>
#include <vector>

namespace tolvarine {

struct ContextRanker {
    /// The kept items, each unchanged, in ranked order: sorted stably by trust tier (currentFileFact
    /// first), then fresh before stale, then smaller token estimate first; blocked items skipped; an
    /// item kept when it still fits the budget beside the items kept before it (a later, smaller item
    /// may fit where a larger one did not). Never fails.
    std::vector<ContextEvidence> ranked(const std::vector<ContextEvidence>& evidence, std::int64_t tokenBudget) const;

    friend bool operator==(const ContextRanker&, const ContextRanker&) = default;
};

}  // namespace tolvarine
