/*
 * Sorts evidence by trust rank, then fresh before stale, then fewer tokens, and fills the token
 * budget greedily in that order; full ties keep their input order.
 */
#include "retrieval/ContextRanker.hpp"

#include <algorithm>
#include <tuple>

namespace tolvarine {

std::vector<ContextEvidence> ContextRanker::ranked(const std::vector<ContextEvidence>& evidence,
                                                   std::int64_t tokenBudget) const {
    std::vector<const ContextEvidence*> order;
    order.reserve(evidence.size());
    for (const auto& item : evidence) order.push_back(&item);
    std::stable_sort(order.begin(), order.end(), [](const ContextEvidence* a, const ContextEvidence* b) {
        return std::tuple(rank(a->source.trustTier), a->stale, a->tokenEstimate) <
               std::tuple(rank(b->source.trustTier), b->stale, b->tokenEstimate);
    });

    std::vector<ContextEvidence> kept;
    std::int64_t used = 0;
    for (const auto* item : order) {
        if (item->redactionStatus == RedactionStatus::blocked) continue;
        std::int64_t sum = 0;
        // An item that does not fit is passed over, not the end: with budget 100, estimates 60,
        // 50, 30 in order keep 60 and 30. An overflowing sum counts as too large.
        if (__builtin_add_overflow(used, item->tokenEstimate, &sum) || sum > tokenBudget) continue;
        used = sum;
        kept.push_back(*item);
    }
    return kept;
}

}  // namespace tolvarine
