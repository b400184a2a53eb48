// The run-control view of one task: its status, milestones, attention queue and next action. Recomputed
// whenever it is needed, never stored by itself.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "oversight/RunAttentionItem.hpp"
#include "oversight/RunControlStatus.hpp"
#include "oversight/RunRecommendedAction.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvarine {

struct RunControlSnapshot {
    Uuid taskID;
    RunControlStatus status = RunControlStatus::planning;
    std::int64_t completedMilestones = 0;
    std::int64_t totalMilestones = 5;
    /// Highest priority first.
    std::vector<RunAttentionItem> attentionItems;
    RunRecommendedAction recommendedAction;

    /// Completed over total milestones, 0 when the total is below 1; not clamped.
    double progress() const;
    std::size_t criticalAttentionCount() const;

    friend bool operator==(const RunControlSnapshot&, const RunControlSnapshot&) = default;
};

/// Every key is written and required; nothing is defaulted on reading.
void to_json(Json& out, const RunControlSnapshot& snapshot);
void from_json(const Json& in, RunControlSnapshot& snapshot);

}  // namespace tolvarine
