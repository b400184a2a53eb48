// Serves the built-in route table: one recommended model per agent role with ordered fallbacks,
// extended by the user's enabled endpoints that suit the role; and turns a role and a task into a job
// for the recommended model. Stateless; every operation is a pure function of its arguments apart from
// a job's fresh identifier, so any thread may call it.
#pragma once

#include "context/ContextPack.hpp"
#include "foundation/AgentRole.hpp"
#include "foundation/TaskRun.hpp"
#include "models/ModelProvider.hpp"
#include "models/ModelRoute.hpp"
#include "models/OrchestrationJob.hpp"
#include "models/UserModelEndpoint.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class NativeOrchestratorAdapter {
public:
    /// The base address of the built-in local fallbacks: an Ollama-compatible server on the IPv4
    /// loopback, plain HTTP, no credential.
    static constexpr std::string_view loopbackBaseURL = "http://127.0.0.1:11434";

    /// The role's built-in route with the user's endpoints that are enabled and whose back end admits
    /// the role appended to its fallbacks, in their given order and without a duplicate check. Built-in
    /// fallbacks keep the same identifiers on every call, so routes built from the same endpoints are
    /// equal. Never fails.
    ModelRoute route(AgentRole role, const std::vector<UserModelEndpoint>& customModels) const;

    /// One route per role, in the declaration order of AgentRole, each built by `route`.
    std::vector<ModelRoute> routes(const std::vector<UserModelEndpoint>& customModels) const;

    /// The provider of the role's built-in primary model.
    ModelProvider provider(AgentRole role) const;

    /// A job with a fresh id for the role's built-in primary model: a prompt of the role, the model, the
    /// task's title, project and stage and the number of evidence items (0 without a pack), and the
    /// route's required variables. The task's texts go into the prompt as they are.
    OrchestrationJob job(AgentRole role, const TaskRun& task, const ContextPack* contextPack) const;

    /// The job's required variables that `environment` lacks or holds as empty text, in order and as
    /// often as they are required. Empty when every requirement is met.
    std::vector<std::string> missingEnvironment(const OrchestrationJob& job,
                                                const std::map<std::string, std::string>& environment) const;
};

}  // namespace tolvarine
