/*
 * Ties an agent role to an optional model target and reason, and stamps the result with a
 * fingerprint. The general factory computes that stamp, and the legacy one passes a fixed target
 * through it. The JSON writer stores the stamp beside the other fields, and the reader takes it
 * back as stored, without computing it again. The hash starts from the stamp and mixes in the
 * reason and the target's display name.
 */
#include "models/ResolvedModelBinding.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

ResolvedModelBinding ResolvedModelBinding::make(AgentRole role, ModelBindingSource source, ModelBindingState state,
                                                std::optional<ModelTarget> target, std::optional<std::string> reason) {
    ResolvedModelBinding binding;
    binding.role = role;
    binding.source = source;
    binding.state = state;
    // Covers the reason in full, before the cut below, so recomputing from a binding's shortened
    // reason can give another value. An absent reason counts the same as an empty one. The target
    // has to be read here, because the next statement moves it away.
    binding.fingerprint = PromptPrivacy::compositeFingerprint(
        {enumString(role), enumString(source), enumString(state),
         target ? target->bindingFingerprint() : std::string("missing-target"), reason.value_or("")});
    binding.target = std::move(target);
    if (reason) binding.reason = graphemePrefix(*reason, maxReasonCharacters);
    return binding;
}

ResolvedModelBinding ResolvedModelBinding::legacyCodex(AgentRole role) {
    using enum AgentRole;
    auto target = ModelTarget::make({.id = "builtin:codex:runtime-default",
                                     .provider = ModelProvider::delegatedCodex,
                                     .backend = ModelExecutionBackend::codexAppServer,
                                     .displayName = "Codex Runtime Default",
                                     .modelID = "runtime-default",
                                     .reasoningEffort = ReasoningEffort::high,
                                     .contextWindowTokens = 12000,
                                     .costTier = ModelCostTier::medium,
                                     .latencyTier = ModelLatencyTier::balanced,
                                     .allowedRoles = {chief, implementer, planner, reviewer, specialist},
                                     .credentialReference = SecretReference::none(),
                                     .enabled = true});
    return make(role, ModelBindingSource::legacyDefault, ModelBindingState::ready, std::move(target));
}

void to_json(Json& out, const ResolvedModelBinding& binding) {
    out = Json::object();
    out["role"] = binding.role;
    out["source"] = binding.source;
    out["state"] = binding.state;
    // Indexing creates the key, so the check keeps a binding without a target from gaining an
    // empty "target" entry.
    if (binding.target) to_json(out["target"], *binding.target);
    json::setOptional(out, "reason", binding.reason);
    out["fingerprint"] = binding.fingerprint;
}

void from_json(const Json& in, ResolvedModelBinding& binding) {
    binding.role = json::required<AgentRole>(in, "role");
    binding.source = json::required<ModelBindingSource>(in, "source");
    binding.state = json::required<ModelBindingState>(in, "state");
    binding.target = json::optional<ModelTarget>(in, "target");
    binding.reason = json::optional<std::string>(in, "reason");
    binding.fingerprint = json::required<std::string>(in, "fingerprint");
}

}  // namespace tolvarine

std::size_t std::hash<tolvarine::ResolvedModelBinding>::operator()(
    const tolvarine::ResolvedModelBinding& binding) const noexcept {
    const std::hash<std::string> text;
    std::size_t value = text(binding.fingerprint);
    // Each step folds in shifted copies of the running value, so the order of the steps is part of
    // the result. An absent reason and an empty one mix alike.
    value ^= text(binding.reason.value_or("")) + 0x9e3779b97f4a7c15ULL + (value << 6) + (value >> 2);
    if (binding.target)
        value ^= text(binding.target->displayName) + 0x9e3779b97f4a7c15ULL + (value << 6) + (value >> 2);
    return value;
}
