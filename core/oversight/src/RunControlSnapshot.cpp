/*
 * Derives two figures from a RunControlSnapshot and converts it to JSON and back. Progress and the
 * critical count are computed on demand and not written, so the JSON holds the stored fields
 * alone.
 */
#include "oversight/RunControlSnapshot.hpp"

#include <algorithm>

namespace tolvarine {

double RunControlSnapshot::progress() const {
    // Guards the division: a total of 0 or less gives 0. With 3 of 5 milestones the result is 0.6.
    // It is not capped, so it stays between 0 and 1 only while the completed count lies between 0
    // and the total.
    if (totalMilestones < 1) return 0.0;
    return static_cast<double>(completedMilestones) / static_cast<double>(totalMilestones);
}

std::size_t RunControlSnapshot::criticalAttentionCount() const {
    return static_cast<std::size_t>(std::count_if(attentionItems.begin(), attentionItems.end(), [](const auto& item) {
        return item.priority == RunAttentionPriority::critical;
    }));
}

void to_json(Json& out, const RunControlSnapshot& snapshot) {
    out = Json::object();
    out["taskID"] = snapshot.taskID;
    out["status"] = snapshot.status;
    out["completedMilestones"] = snapshot.completedMilestones;
    out["totalMilestones"] = snapshot.totalMilestones;
    out["attentionItems"] = json::encode(snapshot.attentionItems);
    out["recommendedAction"] = json::encode(snapshot.recommendedAction);
}

void from_json(const Json& in, RunControlSnapshot& snapshot) {
    snapshot.taskID = json::required<Uuid>(in, "taskID");
    snapshot.status = json::required<RunControlStatus>(in, "status");
    snapshot.completedMilestones = json::required<std::int64_t>(in, "completedMilestones");
    snapshot.totalMilestones = json::required<std::int64_t>(in, "totalMilestones");
    snapshot.attentionItems = json::required<std::vector<RunAttentionItem>>(in, "attentionItems");
    snapshot.recommendedAction = json::required<RunRecommendedAction>(in, "recommendedAction");
}

}  // namespace tolvarine
