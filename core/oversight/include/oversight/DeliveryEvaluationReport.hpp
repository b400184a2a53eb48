// The six-lens delivery evaluation of one task. Computed on demand from the task's artifacts and never
// stored; it always holds exactly one item per lens, in lens order.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "oversight/DeliveryEvaluationItem.hpp"

#include <cstddef>
#include <vector>

namespace tolvarine {

struct DeliveryEvaluationReport {
    Uuid taskID;
    /// Six items, one per dimension, in dimension order.
    std::vector<DeliveryEvaluationItem> items;

    /// The report of the given items after structural normalisation: for each dimension in order the one
    /// item given for it, or, when none or several were given, an item that needs attention and says so
    /// ("missing dimension: tools", "duplicate dimension: tools (entries=2)"). The input order does not
    /// matter.
    static DeliveryEvaluationReport make(Uuid taskID, const std::vector<DeliveryEvaluationItem>& items);

    std::size_t readyCount() const;
    std::size_t attentionCount() const;
    /// needsAttention when any item needs it; ready when all six are ready; developing when any item was
    /// observed; else notObserved.
    DeliveryEvaluationState overallState() const;

    friend bool operator==(const DeliveryEvaluationReport&, const DeliveryEvaluationReport&) = default;
};

void to_json(Json& out, const DeliveryEvaluationReport& report);
/// Both keys are required; the items read are normalised like `make`'s.
void from_json(const Json& in, DeliveryEvaluationReport& report);

}  // namespace tolvarine
