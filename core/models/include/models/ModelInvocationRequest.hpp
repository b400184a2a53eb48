// One model call described before it is made: who calls, which provider and model answer, the prompt,
// the context lines and how the credential is named (never its value).
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "foundation/SecretReference.hpp"
#include "foundation/Uuid.hpp"
#include "models/ModelProvider.hpp"
#include "models/UserModelEndpoint.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ModelInvocationRequest {
    Uuid id{};
    AgentRole role = AgentRole::chief;
    ModelProvider provider = ModelProvider::localRules;
    std::string modelID{};
    std::string prompt{};
    /// One line per context evidence item, in the pack's order.
    std::vector<std::string> context{};
    SecretReference secretReference{};
    /// The user endpoint that overrides the route.
    std::optional<UserModelEndpoint> endpoint{};

    friend bool operator==(const ModelInvocationRequest&, const ModelInvocationRequest&) = default;
};

/// Every key is required but "endpoint", which is left out when absent and may be missing or null.
void to_json(Json& out, const ModelInvocationRequest& request);
void from_json(const Json& in, ModelInvocationRequest& request);

}  // namespace tolvarine
