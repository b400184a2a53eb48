#include "models/ModelRoute.hpp"

namespace tolvarine {

void to_json(Json& out, const ModelRoute& route) {
    out = Json::object();
    out["role"] = route.role;
    out["provider"] = route.provider;
    out["displayName"] = route.displayName;
    out["modelID"] = route.modelID;
    out["reasoningEffort"] = route.reasoningEffort;
    out["costTier"] = route.costTier;
    out["latencyTier"] = route.latencyTier;
    out["toolPolicy"] = route.toolPolicy;
    out["requiredEnvironment"] = json::encode(route.requiredEnvironment);
    out["fallbackModels"] = json::encode(route.fallbackModels);
    out["rationale"] = route.rationale;
}

void from_json(const Json& in, ModelRoute& route) {
    route.role = json::required<AgentRole>(in, "role");
    route.provider = json::required<ModelProvider>(in, "provider");
    route.displayName = json::required<std::string>(in, "displayName");
    route.modelID = json::required<std::string>(in, "modelID");
    route.reasoningEffort = json::required<ReasoningEffort>(in, "reasoningEffort");
    route.costTier = json::required<ModelCostTier>(in, "costTier");
    route.latencyTier = json::required<ModelLatencyTier>(in, "latencyTier");
    route.toolPolicy = json::required<ModelToolPolicy>(in, "toolPolicy");
    route.requiredEnvironment = json::required<std::vector<std::string>>(in, "requiredEnvironment");
    route.fallbackModels = json::required<std::vector<UserModelEndpoint>>(in, "fallbackModels");
    route.rationale = json::required<std::string>(in, "rationale");
}

}  // namespace tolvarine
