// One role's row of the built-in route table: the recommended model with its effort, tiers and tool
// policy, the variables that model needs, the ordered fallbacks and why the route was chosen.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "governance/ModelToolPolicy.hpp"
#include "models/ModelCostTier.hpp"
#include "models/ModelLatencyTier.hpp"
#include "models/ModelProvider.hpp"
#include "models/ReasoningEffort.hpp"
#include "models/UserModelEndpoint.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct ModelRoute {
    /// Also the route's identity.
    AgentRole role = AgentRole::chief;
    ModelProvider provider = ModelProvider::localRules;
    std::string displayName{};
    std::string modelID{};
    ReasoningEffort reasoningEffort = ReasoningEffort::none;
    ModelCostTier costTier = ModelCostTier::freeLocal;
    ModelLatencyTier latencyTier = ModelLatencyTier::instant;
    ModelToolPolicy toolPolicy = ModelToolPolicy::none;
    /// What the primary model needs; the fallbacks' credentials are not listed.
    std::vector<std::string> requiredEnvironment{};
    /// Built-in fallbacks first, then the user's.
    std::vector<UserModelEndpoint> fallbackModels{};
    std::string rationale{};

    friend bool operator==(const ModelRoute&, const ModelRoute&) = default;
};

/// Writes every key, always.
void to_json(Json& out, const ModelRoute& route);
/// Every key is required; each fallback is read by the endpoint's own tolerant rules.
void from_json(const Json& in, ModelRoute& route);

}  // namespace tolvarine
