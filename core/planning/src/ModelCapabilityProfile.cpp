/*
 * Normalizes model profiles, derives them from routes, and converts them to and from JSON.
 * forRoute gathers the route's settings, picks an adapter and network need from the provider,
 * checks the required environment variables, and hands the result to make. make is where the field
 * rules are applied: unique ordered lists, a context window that is not negative, and a bounded
 * reason text. sandboxModesFor is shared with code that builds profiles from other sources, so
 * that equal tool policies give equal sandbox modes.
 */
#include "planning/ModelCapabilityProfile.hpp"

#include "models/ModelTargetCatalog.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace {

/// Without repeats, ascending by case name (text order, not declaration order).
template <NamedEnum E>
std::vector<E> uniqueByName(std::vector<E> values) {
    // std::unique drops only neighbouring repeats, so the sort has to come first. For example,
    // reviewer, chief, reviewer becomes chief, reviewer, reviewer and then chief, reviewer.
    std::ranges::sort(values, {}, [](E value) { return enumName(value); });
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

ExecutionAdapter routeAdapter(ModelProvider provider) {
    switch (provider) {
        case ModelProvider::localCommand:
            return ExecutionAdapter::harness;
        case ModelProvider::delegatedCodex:
            return ExecutionAdapter::codexAppServer;
        case ModelProvider::anthropicClaude:
            return ExecutionAdapter::claudeCode;
        // Any provider not named above, localRules included, lands here, so a new provider gets
        // this adapter without a compiler warning.
        default:
            return ExecutionAdapter::nativeOrchestrator;
    }
}

// Decides by provider alone and looks at no URL. A provider that is not listed is treated as
// needing the network.
bool runsOnThisMachine(ModelProvider provider) {
    return provider == ModelProvider::localRules || provider == ModelProvider::localCommand ||
           provider == ModelProvider::delegatedCodex || provider == ModelProvider::anthropicClaude ||
           provider == ModelProvider::localOllamaCompatible;
}

}  // namespace

// Takes the fields by value and returns the adjusted copy. An absent target id falls back to the
// profile id, and a negative window such as -5 becomes 0.
ModelCapabilityProfile ModelCapabilityProfile::make(ModelCapabilityProfile fields) {
    if (!fields.targetID) fields.targetID = fields.id;
    fields.roles = uniqueByName(std::move(fields.roles));
    fields.sandboxModes = uniqueByName(std::move(fields.sandboxModes));
    fields.contextWindowTokens = std::max<std::int64_t>(fields.contextWindowTokens, 0);
    if (fields.availabilityReason) {
        // Cuts by grapheme rather than by byte, so a character made of several bytes is not split.
        fields.availabilityReason = graphemePrefix(*fields.availabilityReason, availabilityReasonLimit);
    }
    return fields;
}

// A policy that writes to the repository is offered only the writable sandbox, while every other
// policy may run in either one.
std::vector<SandboxMode> ModelCapabilityProfile::sandboxModesFor(ModelToolPolicy toolPolicy) {
    if (toolPolicy == ModelToolPolicy::repoWrite) return {SandboxMode::workspaceWrite};
    return {SandboxMode::readOnly, SandboxMode::workspaceWrite};
}

ModelCapabilityProfile ModelCapabilityProfile::forRoute(const ModelRoute& route,
                                                        const std::map<std::string, std::string>& environment) {
    bool missing = false;
    // The Codex and Claude Code programs bring their own sign-in; the variables of their routes are advice.
    if (route.provider != ModelProvider::delegatedCodex && route.provider != ModelProvider::anthropicClaude) {
        // One unset or empty variable is enough to make the route unavailable. With A set to a
        // value and B set to an empty string, missing is true. A route that requires no variables
        // stays available, since any_of over an empty list is false.
        missing = std::ranges::any_of(route.requiredEnvironment, [&](const std::string& name) {
            const auto found = environment.find(name);
            return found == environment.end() || found->second.empty();
        });
    }
    // The context window is a fixed 12000 here, not a value taken from the route. The reason is
    // filled exactly when available is false.
    return make(
        {.id = enumString(route.provider) + ":" + route.modelID + ":" + enumString(route.role),
         .targetID = ModelTargetCatalog().routeTargetID(route),
         .provider = route.provider,
         .adapter = routeAdapter(route.provider),
         .modelID = route.modelID,
         .displayName = route.displayName,
         .roles = {route.role},
         .reasoningEffort = route.reasoningEffort,
         .contextWindowTokens = 12000,
         .toolPolicy = route.toolPolicy,
         .sandboxModes = ModelCapabilityProfile::sandboxModesFor(route.toolPolicy),
         .costTier = route.costTier,
         .latencyTier = route.latencyTier,
         .requiresNetwork = !runsOnThisMachine(route.provider),
         .available = !missing,
         .availabilityReason = missing ? std::optional<std::string>(missingEnvironmentReference) : std::nullopt});
}

void to_json(Json& out, const ModelCapabilityProfile& profile) {
    out = Json::object();
    out["id"] = profile.id;
    json::setOptional(out, "targetID", profile.targetID);
    out["provider"] = json::encode(profile.provider);
    out["adapter"] = json::encode(profile.adapter);
    out["modelID"] = profile.modelID;
    out["displayName"] = profile.displayName;
    out["roles"] = json::encode(profile.roles);
    out["reasoningEffort"] = json::encode(profile.reasoningEffort);
    out["contextWindowTokens"] = json::encode(profile.contextWindowTokens);
    out["toolPolicy"] = json::encode(profile.toolPolicy);
    out["sandboxModes"] = json::encode(profile.sandboxModes);
    out["costTier"] = json::encode(profile.costTier);
    out["latencyTier"] = json::encode(profile.latencyTier);
    out["requiresNetwork"] = profile.requiresNetwork;
    out["available"] = profile.available;
    json::setOptional(out, "availabilityReason", profile.availabilityReason);
}

// Only targetID and availabilityReason are read as optional, matching the two keys written through
// setOptional. Values are assigned as read, without make, so its ordering, fallback and limits are
// not applied again.
void from_json(const Json& in, ModelCapabilityProfile& profile) {
    json::requireObject(in);
    profile.id = json::required<std::string>(in, "id");
    profile.targetID = json::optional<std::string>(in, "targetID");
    profile.provider = json::required<ModelProvider>(in, "provider");
    profile.adapter = json::required<ExecutionAdapter>(in, "adapter");
    profile.modelID = json::required<std::string>(in, "modelID");
    profile.displayName = json::required<std::string>(in, "displayName");
    profile.roles = json::required<std::vector<AgentRole>>(in, "roles");
    profile.reasoningEffort = json::required<ReasoningEffort>(in, "reasoningEffort");
    profile.contextWindowTokens = json::required<std::int64_t>(in, "contextWindowTokens");
    profile.toolPolicy = json::required<ModelToolPolicy>(in, "toolPolicy");
    profile.sandboxModes = json::required<std::vector<SandboxMode>>(in, "sandboxModes");
    profile.costTier = json::required<ModelCostTier>(in, "costTier");
    profile.latencyTier = json::required<ModelLatencyTier>(in, "latencyTier");
    profile.requiresNetwork = json::required<bool>(in, "requiresNetwork");
    profile.available = json::required<bool>(in, "available");
    profile.availabilityReason = json::optional<std::string>(in, "availabilityReason");
}

}  // namespace tolvarine
