// One candidate model described uniformly for selection: provider and adapter, the roles it may serve,
// its reasoning, context window, tool policy, sandbox modes, cost and latency, whether it needs the
// network and whether it can be used now (and if not, why).
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "governance/ExecutionAdapter.hpp"
#include "governance/ModelToolPolicy.hpp"
#include "governance/SandboxMode.hpp"
#include "models/ModelCostTier.hpp"
#include "models/ModelLatencyTier.hpp"
#include "models/ModelProvider.hpp"
#include "models/ModelRoute.hpp"
#include "models/ReasoningEffort.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct ModelCapabilityProfile {
    /// Unique within one catalog.
    std::string id{};
    /// The model target the profile stands for ("builtin:" or "custom:"); `id` when made without one.
    std::optional<std::string> targetID{};
    ModelProvider provider = ModelProvider::localRules;
    ExecutionAdapter adapter = ExecutionAdapter::nativeOrchestrator;
    std::string modelID{};
    std::string displayName{};
    /// Unique and ascending by name when made.
    std::vector<AgentRole> roles{};
    ReasoningEffort reasoningEffort = ReasoningEffort::none;
    /// Never negative when made.
    std::int64_t contextWindowTokens = 0;
    ModelToolPolicy toolPolicy = ModelToolPolicy::none;
    /// Unique and ascending by name when made.
    std::vector<SandboxMode> sandboxModes{};
    ModelCostTier costTier = ModelCostTier::freeLocal;
    ModelLatencyTier latencyTier = ModelLatencyTier::instant;
    bool requiresNetwork = false;
    bool available = true;
    /// Why the model cannot be used; absent when it can. At most 200 characters when made.
    std::optional<std::string> availabilityReason{};

    static constexpr std::size_t availabilityReasonLimit = 200;
    /// Why a model whose credential cannot be found is unavailable.
    static constexpr std::string_view missingEnvironmentReference = "missing-environment-reference";

    /// The profile of the given fields: the target defaulted to the id, roles and sandbox modes made
    /// unique and sorted by name, a negative context window raised to 0, the reason cut. Never fails.
    static ModelCapabilityProfile make(ModelCapabilityProfile fields);

    /// The profile of a route's own model for its role: available unless a variable the route requires
    /// is unset or empty in `environment` (never for the Codex and Claude Code providers, which bring
    /// their own sign-in).
    static ModelCapabilityProfile forRoute(const ModelRoute& route,
                                           const std::map<std::string, std::string>& environment);

    /// The sandbox modes a route's models may run under: workspaceWrite alone for a route that writes
    /// the repository, readOnly and workspaceWrite otherwise.
    static std::vector<SandboxMode> sandboxModesFor(ModelToolPolicy toolPolicy);

    /// The target the profile stands for: `targetID`, or `id` without one.
    const std::string& effectiveTargetID() const { return targetID ? *targetID : id; }

    friend bool operator==(const ModelCapabilityProfile&, const ModelCapabilityProfile&) = default;
};

/// Leaves "targetID" and "availabilityReason" out when absent.
void to_json(Json& out, const ModelCapabilityProfile& profile);
/// Every other key is required; values are taken as stored.
void from_json(const Json& in, ModelCapabilityProfile& profile);

}  // namespace tolvarine
