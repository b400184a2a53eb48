/*
 * Holds the normalization and JSON conversion of what a task demands from a model. make adjusts a
 * single field, the minimum context size, and leaves the rest as given. The JSON functions mirror
 * each other key by key, so a new field has to be added to both.
 */
#include "planning/ModelRequirement.hpp"

#include <algorithm>

namespace tolvarine {

// Raises a negative minimum to 0, so -1 becomes 0 while 8000 stays as it is.
ModelRequirement ModelRequirement::make(ModelRequirement fields) {
    fields.minimumContextTokens = std::max<std::int64_t>(fields.minimumContextTokens, 0);
    return fields;
}

void to_json(Json& out, const ModelRequirement& requirement) {
    out = Json::object();
    out["role"] = json::encode(requirement.role);
    out["minimumReasoning"] = json::encode(requirement.minimumReasoning);
    out["requiredToolPolicy"] = json::encode(requirement.requiredToolPolicy);
    out["requiredSandboxMode"] = json::encode(requirement.requiredSandboxMode);
    out["minimumContextTokens"] = json::encode(requirement.minimumContextTokens);
    out["maximumCostTier"] = json::encode(requirement.maximumCostTier);
    out["maximumLatencyTier"] = json::encode(requirement.maximumLatencyTier);
    out["networkAllowed"] = json::encode(requirement.networkAllowed);
    out["risk"] = json::encode(requirement.risk);
}

// All nine keys are read as required, so none has a default here. The minimum context size is
// taken as stored, because the clamp lives in make and is not called on this path.
void from_json(const Json& in, ModelRequirement& requirement) {
    json::requireObject(in);
    requirement.role = json::required<AgentRole>(in, "role");
    requirement.minimumReasoning = json::required<ReasoningEffort>(in, "minimumReasoning");
    requirement.requiredToolPolicy = json::required<ModelToolPolicy>(in, "requiredToolPolicy");
    requirement.requiredSandboxMode = json::required<SandboxMode>(in, "requiredSandboxMode");
    requirement.minimumContextTokens = json::required<std::int64_t>(in, "minimumContextTokens");
    requirement.maximumCostTier = json::required<ModelCostTier>(in, "maximumCostTier");
    requirement.maximumLatencyTier = json::required<ModelLatencyTier>(in, "maximumLatencyTier");
    requirement.networkAllowed = json::required<bool>(in, "networkAllowed");
    requirement.risk = json::required<ModelRiskTier>(in, "risk");
}

}  // namespace tolvarine
