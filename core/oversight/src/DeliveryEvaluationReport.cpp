/*
 * Assembles a delivery evaluation report with one item per dimension and derives its overall
 * state. Both make and from_json run their items through normalizedDeliveryItems, which puts a
 * needsAttention item in place of a missing or repeated dimension. overallState then works from
 * counts over that list, so a structural gap blocks a ready result without a separate error path.
 */
#include "oversight/DeliveryEvaluationReport.hpp"

#include <algorithm>
#include <string>

namespace tolvarine {

namespace {

DeliveryEvaluationItem invalidStructureItem(DeliveryEvaluationDimension dimension, std::size_t collected) {
    const auto name = enumString(dimension);
    const auto line = collected == 0 ? "missing dimension: " + name
                                     : "duplicate dimension: " + name + " (entries=" + std::to_string(collected) + ")";
    return DeliveryEvaluationItem::make(dimension, DeliveryEvaluationState::needsAttention,
                                        "Delivery evaluation report structure is invalid.", {line},
                                        "Rebuild the report from the current task artifacts before closeout.");
}

// Output follows the order of allCases, not the input order. Two entries for one dimension are
// both dropped, even when identical, and replaced by one item whose evidence line reports
// entries=2.
std::vector<DeliveryEvaluationItem> normalizedDeliveryItems(const std::vector<DeliveryEvaluationItem>& items) {
    std::vector<DeliveryEvaluationItem> out;
    for (const auto dimension : allCases<DeliveryEvaluationDimension>()) {
        const DeliveryEvaluationItem* found = nullptr;
        std::size_t collected = 0;
        for (const auto& item : items) {
            if (item.dimension != dimension) continue;
            if (collected++ == 0) found = &item;
        }
        // The pointer is still null when collected is 0, so it is dereferenced only for a count of
        // exactly 1.
        out.push_back(collected == 1 ? *found : invalidStructureItem(dimension, collected));
    }
    return out;
}

std::size_t countDeliveryItems(const std::vector<DeliveryEvaluationItem>& items, DeliveryEvaluationState state) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [state](const auto& item) { return item.state == state; }));
}

}  // namespace

DeliveryEvaluationReport DeliveryEvaluationReport::make(Uuid taskID, const std::vector<DeliveryEvaluationItem>& items) {
    return DeliveryEvaluationReport{taskID, normalizedDeliveryItems(items)};
}

std::size_t DeliveryEvaluationReport::readyCount() const {
    return countDeliveryItems(items, DeliveryEvaluationState::ready);
}

std::size_t DeliveryEvaluationReport::attentionCount() const {
    return countDeliveryItems(items, DeliveryEvaluationState::needsAttention);
}

// The order of the tests matters: one needsAttention item outranks any number of ready ones. Five
// ready and one notObserved miss the count of 6 and give developing; all notObserved, or an empty
// list, gives notObserved.
DeliveryEvaluationState DeliveryEvaluationReport::overallState() const {
    if (attentionCount() > 0) return DeliveryEvaluationState::needsAttention;
    // Six is the number of lenses, not of items: a report that somehow holds more cannot pass by count.
    if (readyCount() == 6) return DeliveryEvaluationState::ready;
    const bool observed = std::any_of(items.begin(), items.end(), [](const auto& item) {
        return item.state != DeliveryEvaluationState::notObserved;
    });
    return observed ? DeliveryEvaluationState::developing : DeliveryEvaluationState::notObserved;
}

void to_json(Json& out, const DeliveryEvaluationReport& report) {
    out = Json::object();
    out["taskID"] = report.taskID;
    out["items"] = json::encode(report.items);
}

void from_json(const Json& in, DeliveryEvaluationReport& report) {
    report.taskID = json::required<Uuid>(in, "taskID");
    report.items = normalizedDeliveryItems(json::required<std::vector<DeliveryEvaluationItem>>(in, "items"));
}

}  // namespace tolvarine
