// One lens's finding in a delivery evaluation: its state, a summary, a few evidence lines and the next
// step.
#pragma once

#include "foundation/Json.hpp"
#include "oversight/DeliveryEvaluationDimension.hpp"
#include "oversight/DeliveryEvaluationState.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct DeliveryEvaluationItem {
    /// Also the item's identity.
    DeliveryEvaluationDimension dimension = DeliveryEvaluationDimension::tools;
    DeliveryEvaluationState state = DeliveryEvaluationState::notObserved;
    std::string summary;
    /// Always in the evidence policy's sanitized form when made by `make` or read from JSON.
    std::vector<std::string> evidence;
    std::string nextAction;

    /// The item with its evidence passed through DeliveryEvaluationEvidencePolicy::sanitize.
    static DeliveryEvaluationItem make(DeliveryEvaluationDimension dimension, DeliveryEvaluationState state,
                                       std::string summary, const std::vector<std::string>& evidence,
                                       std::string nextAction);

    friend bool operator==(const DeliveryEvaluationItem&, const DeliveryEvaluationItem&) = default;
};

/// Writes all five keys, in field order.
void to_json(Json& out, const DeliveryEvaluationItem& item);
/// "evidence" may be missing or null (no evidence); the other four keys are required. The evidence read
/// is sanitized like `make`'s.
void from_json(const Json& in, DeliveryEvaluationItem& item);

}  // namespace tolvarine
