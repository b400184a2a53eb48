// What a model must offer to carry out one planned task: role, reasoning, tool policy, sandbox mode,
// context window, cost and latency ceilings, network, and the task's risk.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "governance/ModelToolPolicy.hpp"
#include "governance/SandboxMode.hpp"
#include "models/ModelCostTier.hpp"
#include "models/ModelLatencyTier.hpp"
#include "models/ReasoningEffort.hpp"
#include "planning/ModelRiskTier.hpp"

#include <cstdint>

namespace tolvarine {

struct ModelRequirement {
    AgentRole role = AgentRole::chief;
    ReasoningEffort minimumReasoning = ReasoningEffort::none;
    ModelToolPolicy requiredToolPolicy = ModelToolPolicy::none;
    SandboxMode requiredSandboxMode = SandboxMode::readOnly;
    /// 0 or more when built with `make`; a stored negative value is kept as read.
    std::int64_t minimumContextTokens = 0;
    ModelCostTier maximumCostTier = ModelCostTier::freeLocal;
    ModelLatencyTier maximumLatencyTier = ModelLatencyTier::instant;
    bool networkAllowed = false;
    ModelRiskTier risk = ModelRiskTier::low;

    /// The requirement of the given fields, a negative context minimum raised to 0. Never fails.
    static ModelRequirement make(ModelRequirement fields);

    friend bool operator==(const ModelRequirement&, const ModelRequirement&) = default;
};

void to_json(Json& out, const ModelRequirement& requirement);
/// All nine keys are required; values are taken as stored.
void from_json(const Json& in, ModelRequirement& requirement);

}  // namespace tolvarine
