/*
 * Builds, fingerprints and serialises the description of one model that can be called. make is the
 * step that shortens texts, raises the token window and orders the roles. The JSON functions copy
 * fields as they stand and do not pass through make, so a decoded target keeps the stored role
 * order and any repeats. bindingFingerprint therefore sorts a copy of the roles itself before it
 * joins the fields.
 */
#include "models/ModelTarget.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tolvarine {

namespace {

// Roles sort by their case names as text, not by declaration order, so the stored list and the
// fingerprint read the same whatever order the roles were given in.
void sortByName(std::vector<AgentRole>& roles) {
    // The order follows enumName, so renaming a case can change both the stored order and the
    // fingerprint.
    std::ranges::sort(roles, [](AgentRole left, AgentRole right) { return enumName(left) < enumName(right); });
}

// Describes where the secret is kept, not the secret itself, so replacing a key under the same
// name leaves the fingerprint alone. A reference to the variable OPENAI_API_KEY gives
// "environment:OPENAI_API_KEY".
std::string credentialPart(const SecretReference& reference) {
    if (const auto* environment = reference.asEnvironment()) return "environment:" + environment->name;
    if (const auto* keychain = reference.asKeychain()) return "keychain:" + keychain->service + ":" + keychain->account;
    return "none";
}

}  // namespace

ModelTarget ModelTarget::make(ModelTarget values) {
    ModelTarget target = std::move(values);
    target.displayName = graphemePrefix(target.displayName, maxDisplayNameCharacters);
    target.modelID = graphemePrefix(target.modelID, maxModelIDCharacters);
    if (target.availabilityReason) {
        target.availabilityReason = graphemePrefix(*target.availabilityReason, maxAvailabilityReasonCharacters);
    }
    // A window of zero or less becomes 1, so a target built here has a positive token count.
    target.contextWindowTokens = std::max<std::int64_t>(target.contextWindowTokens, 1);
    sortByName(target.allowedRoles);
    // std::unique drops only neighbouring repeats, so this must follow the sort: planner, chief,
    // planner becomes chief, planner, planner and then chief, planner.
    target.allowedRoles.erase(std::unique(target.allowedRoles.begin(), target.allowedRoles.end()),
                              target.allowedRoles.end());
    return target;
}

std::optional<std::string> ModelTarget::effectiveModelID() const {
    static constexpr std::array<std::string_view, 2> runtimeDefaults = {"runtime-default", "installed-codex-runtime"};
    std::string model = trimmed(modelID);
    // The two listed names stand for no particular model, so they give nullopt just as a blank id
    // does. The match is exact, but it is made on the trimmed text.
    if (model.empty() || std::ranges::find(runtimeDefaults, model) != runtimeDefaults.end()) return std::nullopt;
    return model;
}

std::string ModelTarget::bindingFingerprint() const {
    // Sorted but not de-duplicated: a stored target is taken as stored, and its fingerprint must be the
    // one it was resolved with.
    std::vector<AgentRole> roles = allowedRoles;
    sortByName(roles);
    std::vector<std::string> roleNames;
    for (const auto role : roles) roleNames.push_back(enumString(role));
    // The order of these parts is part of the result, so moving, adding or dropping one changes
    // the fingerprint of existing targets. The display name, endpoint id and availability reason
    // are left out, so renaming a target keeps its binding. The model id goes in untrimmed.
    return PromptPrivacy::compositeFingerprint(
        {id, enumString(provider), enumString(backend), modelID, enumString(reasoningEffort),
         std::to_string(contextWindowTokens), enumString(costTier), enumString(latencyTier), join(roleNames, ","),
         chatCompletionsURL.value_or(""), credentialPart(credentialReference), enabled ? "true" : "false"});
}

void to_json(Json& out, const ModelTarget& target) {
    out = Json::object();
    out["id"] = target.id;
    json::setOptional(out, "endpointID", target.endpointID);
    out["provider"] = target.provider;
    out["backend"] = target.backend;
    out["displayName"] = target.displayName;
    out["modelID"] = target.modelID;
    out["reasoningEffort"] = target.reasoningEffort;
    out["contextWindowTokens"] = target.contextWindowTokens;
    out["costTier"] = target.costTier;
    out["latencyTier"] = target.latencyTier;
    out["allowedRoles"] = json::encode(target.allowedRoles);
    json::setOptional(out, "chatCompletionsURL", target.chatCompletionsURL);
    to_json(out["credentialReference"], target.credentialReference);
    out["enabled"] = target.enabled;
    json::setOptional(out, "availabilityReason", target.availabilityReason);
}

// Fields are filled one by one into the caller's object. Only the endpoint id, the chat address
// and the availability reason are read as optional.
void from_json(const Json& in, ModelTarget& target) {
    target.id = json::required<std::string>(in, "id");
    target.endpointID = json::optional<Uuid>(in, "endpointID");
    target.provider = json::required<ModelProvider>(in, "provider");
    target.backend = json::required<ModelExecutionBackend>(in, "backend");
    target.displayName = json::required<std::string>(in, "displayName");
    target.modelID = json::required<std::string>(in, "modelID");
    target.reasoningEffort = json::required<ReasoningEffort>(in, "reasoningEffort");
    target.contextWindowTokens = json::required<std::int64_t>(in, "contextWindowTokens");
    target.costTier = json::required<ModelCostTier>(in, "costTier");
    target.latencyTier = json::required<ModelLatencyTier>(in, "latencyTier");
    target.allowedRoles = json::required<std::vector<AgentRole>>(in, "allowedRoles");
    target.chatCompletionsURL = json::optional<std::string>(in, "chatCompletionsURL");
    target.credentialReference = json::required<SecretReference>(in, "credentialReference");
    target.enabled = json::required<bool>(in, "enabled");
    target.availabilityReason = json::optional<std::string>(in, "availabilityReason");
}

}  // namespace tolvarine
