// A role's task put to the recommended model: the prompt and the variables the model needs.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "models/ModelProvider.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct OrchestrationJob {
    Uuid id{};
    AgentRole role = AgentRole::chief;
    ModelProvider provider = ModelProvider::localRules;
    std::string modelID{};
    std::string prompt{};
    std::vector<std::string> environmentRequirements{};

    friend bool operator==(const OrchestrationJob&, const OrchestrationJob&) = default;
};

void to_json(Json& out, const OrchestrationJob& job);
/// Every key is required.
void from_json(const Json& in, OrchestrationJob& job);

}  // namespace tolvarine
