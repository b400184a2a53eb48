#include "models/ModelTargetCatalog.hpp"

#include "foundation/LocaleCollator.hpp"

#include <algorithm>
#include <set>

namespace tolvarine {

namespace {

// Only these providers run through a local runtime or local rules; any other needs the address and key
// of an endpoint the user registers.
bool runsLocally(ModelProvider provider) {
    switch (provider) {
        case ModelProvider::localRules:
        case ModelProvider::localCommand:
        case ModelProvider::delegatedCodex:
        case ModelProvider::anthropicClaude:
            return true;
        default:
            return false;
    }
}

// A chat endpoint cannot run commands or write patches, so it never implements; only a deterministic
// endpoint may stand in for the router and check roles.
std::vector<AgentRole> allowedRoles(ModelExecutionBackend backend) {
    using enum AgentRole;
    switch (backend) {
        case ModelExecutionBackend::codexAppServer:
        case ModelExecutionBackend::claudeCode:
            return {chief, implementer, planner, reviewer, specialist};
        case ModelExecutionBackend::openAICompatible:
            return {chief, planner, reviewer, specialist};
        case ModelExecutionBackend::deterministicLocal:
            return {docsChecker, releaseChecker, router};
    }
    return {};
}

ModelTarget routeTarget(const ModelRoute& route, std::string id) {
    const bool enabled = runsLocally(route.provider);
    return ModelTarget::make(
        {.id = std::move(id),
         .provider = route.provider,
         .backend = impliedExecutionBackend(route.provider),
         .displayName = route.displayName,
         .modelID = route.modelID,
         .reasoningEffort = route.reasoningEffort,
         .contextWindowTokens = 12000,
         .costTier = route.costTier,
         .latencyTier = route.latencyTier,
         .allowedRoles = {route.role},
         .credentialReference = SecretReference::none(),
         .enabled = enabled,
         .availabilityReason =
             enabled ? std::nullopt
                     : std::optional<std::string>(ModelTargetCatalog::providerRunnerRequiresCustomEndpoint)});
}

ModelTarget endpointTarget(const UserModelEndpoint& endpoint) {
    return ModelTarget::make(
        {.id = endpoint.targetID(),
         .endpointID = endpoint.id,
         .provider = endpoint.provider,
         .backend = endpoint.executionBackend,
         .displayName = endpoint.displayName,
         .modelID = endpoint.modelID,
         .reasoningEffort = endpoint.reasoningEffort,
         .contextWindowTokens = endpoint.contextWindowTokens,
         .costTier = endpoint.costTier,
         .latencyTier = endpoint.latencyTier,
         .allowedRoles = allowedRoles(endpoint.executionBackend),
         .chatCompletionsURL = endpoint.chatCompletionsURL,
         .credentialReference = endpoint.credentialReference,
         .enabled = endpoint.enabled,
         .availabilityReason =
             endpoint.enabled ? std::nullopt : std::optional<std::string>(ModelTargetCatalog::customModelDisabled)});
}

}  // namespace

std::vector<ModelTarget> ModelTargetCatalog::targets(const std::vector<ModelRoute>& routes,
                                                     const std::vector<UserModelEndpoint>& customModels) const {
    std::vector<ModelTarget> targets;
    std::set<std::string, std::less<>> seen;
    auto keepFirst = [&](ModelTarget target) {
        if (seen.insert(target.id).second) targets.push_back(std::move(target));
    };
    for (const auto& route : routes) keepFirst(routeTarget(route, routeTargetID(route)));
    for (const auto& endpoint : customModels) keepFirst(endpointTarget(endpoint));

    // Stable over the joined order, so equal names list the same way on every rebuild: the first
    // deterministic target in this list serves the deterministic roles, and that must not vary by run.
    const LocaleCollator collator({.ignoreCase = true});
    std::ranges::stable_sort(targets, [&collator](const ModelTarget& left, const ModelTarget& right) {
        return collator.compare(left.displayName, right.displayName) < 0;
    });
    return targets;
}

std::string ModelTargetCatalog::routeTargetID(const ModelRoute& route) const {
    return "builtin:" + enumString(impliedExecutionBackend(route.provider)) + ":" + route.modelID + ":" +
           enumString(route.role);
}

}  // namespace tolvarine
