/*
 * Builds delivery evaluation items and converts them to and from JSON. Both make and from_json
 * pass evidence through DeliveryEvaluationEvidencePolicy::sanitize, so redaction and the entry and
 * length limits apply to evidence read back as well as to new evidence. to_json writes the list as
 * it stands, without another pass.
 */
#include "oversight/DeliveryEvaluationItem.hpp"

#include "oversight/DeliveryEvaluationEvidencePolicy.hpp"

namespace tolvarine {

DeliveryEvaluationItem DeliveryEvaluationItem::make(DeliveryEvaluationDimension dimension,
                                                    DeliveryEvaluationState state, std::string summary,
                                                    const std::vector<std::string>& evidence, std::string nextAction) {
    return DeliveryEvaluationItem{dimension, state, std::move(summary),
                                  DeliveryEvaluationEvidencePolicy::sanitize(evidence), std::move(nextAction)};
}

void to_json(Json& out, const DeliveryEvaluationItem& item) {
    out = Json::object();
    out["dimension"] = item.dimension;
    out["state"] = item.state;
    out["summary"] = item.summary;
    out["evidence"] = json::encode(item.evidence);
    out["nextAction"] = item.nextAction;
}

void from_json(const Json& in, DeliveryEvaluationItem& item) {
    item.dimension = json::required<DeliveryEvaluationDimension>(in, "dimension");
    item.state = json::required<DeliveryEvaluationState>(in, "state");
    item.summary = json::required<std::string>(in, "summary");
    // Evidence is the one field with a fallback, an empty list; the other four go through
    // json::required.
    item.evidence =
        DeliveryEvaluationEvidencePolicy::sanitize(json::valueOr<std::vector<std::string>>(in, "evidence", {}));
    item.nextAction = json::required<std::string>(in, "nextAction");
}

}  // namespace tolvarine
