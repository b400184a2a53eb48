/*
 * Builds the list of model profiles that a set of routes can offer. Each route gives one profile
 * of its own and one for each of its fallback endpoints, and four built-in baseline profiles are
 * added after them. The combined list is then reduced to one profile per id and sorted by id.
 * Availability is worked out along the way from the environment map and the credential callback
 * passed in by the caller.
 */
#include "planning/ModelCapabilityCatalog.hpp"

#include "foundation/Url.hpp"
#include "models/ModelBindingResolver.hpp"

#include <algorithm>
#include <unordered_set>

namespace tolvarine {

namespace {

ExecutionAdapter backendAdapter(ModelExecutionBackend backend) {
    switch (backend) {
        case ModelExecutionBackend::codexAppServer:
            return ExecutionAdapter::codexAppServer;
        case ModelExecutionBackend::claudeCode:
            return ExecutionAdapter::claudeCode;
        case ModelExecutionBackend::openAICompatible:
            return ExecutionAdapter::nativeOrchestrator;
        case ModelExecutionBackend::deterministicLocal:
            return ExecutionAdapter::harness;
    }
    return ExecutionAdapter::nativeOrchestrator;
}

// An environment reference counts as missing when the variable is absent or set to an empty
// string. A keychain reference is decided by the caller's callback, and any other kind of
// reference is never reported as missing.
bool credentialMissing(const SecretReference& reference, const std::map<std::string, std::string>& environment,
                       const CredentialAvailability& credentialAvailable) {
    if (const auto* variable = reference.asEnvironment()) {
        const auto found = environment.find(variable->name);
        return found == environment.end() || found->second.empty();
    }
    if (reference.asKeychain() != nullptr) return !credentialIsAvailable(credentialAvailable, reference);
    return false;
}

// Assumes the network is needed unless the URL proves otherwise: an absent URL or one that does
// not parse gives true, and only a loopback address gives false.
bool reachedOverNetwork(const std::optional<std::string>& chatCompletionsURL) {
    if (!chatCompletionsURL) return true;
    const auto url = Url::parse(*chatCompletionsURL);
    return !url || !ModelBindingResolver::isLoopback(*url);
}

}  // namespace

// The endpoint supplies the model details, while the route supplies the role and tool policy.
ModelCapabilityProfile ModelCapabilityCatalog::fallbackProfile(const ModelRoute& route,
                                                               const UserModelEndpoint& endpoint,
                                                               const std::map<std::string, std::string>& environment,
                                                               const CredentialAvailability& credentialAvailable) {
    // Only a compatible endpoint is called with a credential over a connection of the workbench's own;
    // the agent programs sign in by themselves on this machine.
    const bool compatible = endpoint.executionBackend == ModelExecutionBackend::openAICompatible;
    // The short circuit keeps the credential callback from being asked about endpoints of other
    // backends.
    const bool missing =
        compatible && credentialMissing(endpoint.credentialReference, environment, credentialAvailable);
    std::optional<std::string> reason;
    // A missing credential takes precedence over the disabled state, so an endpoint that is both
    // disabled and without its credential reports the missing reference.
    if (missing) {
        reason = std::string(ModelCapabilityProfile::missingEnvironmentReference);
    } else if (!endpoint.enabled) {
        reason = "disabled";
    }
    // The endpoint id at the end of the profile id keeps two endpoints apart when they share
    // provider, model and role. Designated initializers must follow the declaration order of the
    // fields.
    return ModelCapabilityProfile::make(
        {.id = enumString(endpoint.provider) + ":" + endpoint.modelID + ":" + enumString(route.role) + ":" +
               endpoint.id.text(),
         .targetID = endpoint.targetID(),
         .provider = endpoint.provider,
         .adapter = backendAdapter(endpoint.executionBackend),
         .modelID = endpoint.modelID,
         .displayName = endpoint.displayName,
         .roles = {route.role},
         .reasoningEffort = endpoint.reasoningEffort,
         .contextWindowTokens = endpoint.contextWindowTokens,
         .toolPolicy = route.toolPolicy,
         .sandboxModes = ModelCapabilityProfile::sandboxModesFor(route.toolPolicy),
         .costTier = endpoint.costTier,
         .latencyTier = endpoint.latencyTier,
         .requiresNetwork = compatible && reachedOverNetwork(endpoint.chatCompletionsURL),
         .available = endpoint.enabled && !missing,
         .availabilityReason = std::move(reason)});
}

// Needs no credential or network and is marked available whatever the environment holds. The role
// is part of both ids, so the baselines of different roles survive the removal of duplicates.
ModelCapabilityProfile ModelCapabilityCatalog::baselineProfile(AgentRole role) {
    return ModelCapabilityProfile::make(
        {.id = "local-rules:goal-plan:" + enumString(role),
         .targetID = "builtin:deterministicLocal:tolvarine-goal-plan-v1:" + enumString(role),
         .provider = ModelProvider::localRules,
         .adapter = ExecutionAdapter::nativeOrchestrator,
         .modelID = "tolvarine-goal-plan-v1",
         .displayName = "Deterministic Local Baseline",
         .roles = {role},
         .reasoningEffort = ReasoningEffort::medium,
         .contextWindowTokens = 12000,
         .toolPolicy = ModelToolPolicy::readOnlyContext,
         .sandboxModes = {SandboxMode::readOnly, SandboxMode::workspaceWrite},
         .costTier = ModelCostTier::freeLocal,
         .latencyTier = ModelLatencyTier::instant,
         .requiresNetwork = false,
         .available = true});
}

std::vector<ModelCapabilityProfile> ModelCapabilityCatalog::profiles(
    const std::vector<ModelRoute>& routes, const std::map<std::string, std::string>& environment,
    const CredentialAvailability& credentialAvailable) const {
    std::vector<ModelCapabilityProfile> all;
    // Insertion order sets precedence, because the first profile with a given id is the one kept.
    // Routes therefore come before fallbacks, and fallbacks before baselines.
    for (const auto& route : routes) all.push_back(ModelCapabilityProfile::forRoute(route, environment));
    for (const auto& route : routes) {
        for (const auto& endpoint : route.fallbackModels) {
            all.push_back(fallbackProfile(route, endpoint, environment, credentialAvailable));
        }
    }
    for (const auto role : {AgentRole::chief, AgentRole::planner, AgentRole::reviewer, AgentRole::specialist}) {
        all.push_back(baselineProfile(role));
    }

    std::unordered_set<std::string> seen;
    std::vector<ModelCapabilityProfile> kept;
    for (auto& profile : all) {
        // The set stores its own copy of the id before the profile is moved away. Two routes with
        // equal provider, model and role share an id, so only the earlier one remains.
        if (seen.insert(profile.id).second) kept.push_back(std::move(profile));
    }
    // Ids are unique by now, so the sorted order is fully determined. It no longer shows which
    // source a profile came from.
    std::ranges::sort(kept, {}, &ModelCapabilityProfile::id);
    return kept;
}

}  // namespace tolvarine
