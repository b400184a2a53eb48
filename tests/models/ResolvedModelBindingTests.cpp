/*
 * Checks how a role's resolved model binding is built, fingerprinted and stored. The fingerprint
 * is made from the role, source, state, target and reason, and serves to tell whether the
 * effective choice changed, so a target's display name does not affect it. Equality is stricter
 * than the fingerprint. Building computes the fingerprint, while decoding takes the stored one as
 * it is.
 */
#include "models/ResolvedModelBinding.hpp"

#include "context/PromptPrivacy.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarine;

namespace {

// The display name is the one parameter because the fingerprint test needs two targets that differ
// in nothing else.
ModelTarget remoteChatTarget(std::string displayName = "Remote chat") {
    return ModelTarget::make({.id = "custom:e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                              .provider = ModelProvider::openAI,
                              .backend = ModelExecutionBackend::openAICompatible,
                              .displayName = std::move(displayName),
                              .modelID = "gpt-test",
                              .allowedRoles = {AgentRole::planner},
                              .chatCompletionsURL = "https://api.example.com/v1/chat/completions",
                              .credentialReference = SecretReference::environment("EXAMPLE_KEY")});
}

}  // namespace

TEST(ResolvedModelBinding, ReasonIsCutButTheFingerprintSeesItWhole) {
    // The stored reason is limited to 240 characters, so 60 of these 300 are dropped from the
    // field.
    const std::string longReason(300, 'x');
    const auto binding = ResolvedModelBinding::make(AgentRole::planner, ModelBindingSource::roleDefault,
                                                    ModelBindingState::needsInput, std::nullopt, longReason);
    EXPECT_EQ(binding.reason, std::string(240, 'x'));
    // This binding shows the same 240-character reason as the first one, but its fingerprint
    // differs because the fingerprint is taken before the cut.
    const auto cutFirst =
        ResolvedModelBinding::make(AgentRole::planner, ModelBindingSource::roleDefault, ModelBindingState::needsInput,
                                   std::nullopt, std::string(240, 'x'));
    EXPECT_NE(binding.fingerprint, cutFirst.fingerprint);
    // The parts go in this fixed order: role, source, state, target, reason. The text
    // "missing-target" fills the target's place when there is none; reordering or renaming a part
    // would change every fingerprint already stored.
    EXPECT_EQ(binding.fingerprint, PromptPrivacy::compositeFingerprint(
                                       {"planner", "roleDefault", "needsInput", "missing-target", longReason}));
}

TEST(ResolvedModelBinding, FingerprintIgnoresOnlyTheDisplayName) {
    const auto make = [](ModelBindingState state, ModelTarget target) {
        return ResolvedModelBinding::make(AgentRole::planner, ModelBindingSource::agentOverride, state,
                                          std::move(target));
    };
    const auto ready = make(ModelBindingState::ready, remoteChatTarget());
    EXPECT_EQ(ready.fingerprint, make(ModelBindingState::ready, remoteChatTarget("Renamed")).fingerprint);
    // Equality does see the display name, so bindings with equal fingerprints can still be
    // unequal.
    EXPECT_NE(ready, make(ModelBindingState::ready, remoteChatTarget("Renamed")));
    EXPECT_NE(ready.fingerprint, make(ModelBindingState::needsInput, remoteChatTarget()).fingerprint);
    auto otherModel = remoteChatTarget();
    // Changed on the finished target, so the target's part of the fingerprint must follow its
    // current fields, not values fixed when it was made.
    otherModel.modelID = "gpt-other";
    EXPECT_NE(ready.fingerprint, make(ModelBindingState::ready, otherModel).fingerprint);
    EXPECT_EQ(ready.fingerprint, PromptPrivacy::compositeFingerprint({"planner", "agentOverride", "ready",
                                                                      remoteChatTarget().bindingFingerprint(), ""}));
    // Equal bindings must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<ResolvedModelBinding>{}(ready),
              std::hash<ResolvedModelBinding>{}(make(ModelBindingState::ready, remoteChatTarget())));
}

TEST(ResolvedModelBinding, LegacyCodexIsReadyForEveryRole) {
    // Router is ready too, although the target's allowed roles below leave it out: this binding is
    // not held to that list.
    for (const auto role : allCases<AgentRole>()) {
        const auto binding = ResolvedModelBinding::legacyCodex(role);
        EXPECT_EQ(binding.role, role);
        EXPECT_EQ(binding.source, ModelBindingSource::legacyDefault);
        EXPECT_EQ(binding.state, ModelBindingState::ready);
        EXPECT_EQ(binding.reason, std::nullopt);
        // ASSERT stops the test here, since the checks below dereference the optional target.
        ASSERT_TRUE(binding.target);
        EXPECT_EQ(binding.target->id, "builtin:codex:runtime-default");
        EXPECT_EQ(binding.target->backend, ModelExecutionBackend::codexAppServer);
        EXPECT_EQ(binding.target->provider, ModelProvider::delegatedCodex);
        EXPECT_EQ(binding.target->displayName, "Codex Runtime Default");
        EXPECT_EQ(binding.target->reasoningEffort, ReasoningEffort::high);
        EXPECT_EQ(binding.target->costTier, ModelCostTier::medium);
        EXPECT_EQ(binding.target->latencyTier, ModelLatencyTier::balanced);
        // The target names no model of its own, in keeping with its runtime-default id.
        EXPECT_EQ(binding.target->effectiveModelID(), std::nullopt);
        EXPECT_EQ(binding.target->allowedRoles,
                  (std::vector<AgentRole>{AgentRole::chief, AgentRole::implementer, AgentRole::planner,
                                          AgentRole::reviewer, AgentRole::specialist}));
        EXPECT_TRUE(binding.target->credentialReference.isNone());
        EXPECT_EQ(binding, ResolvedModelBinding::make(role, ModelBindingSource::legacyDefault, ModelBindingState::ready,
                                                      binding.target));
    }
}

TEST(ResolvedModelBinding, JsonFormLeavesOutAbsentPartsAndReadsValuesAsStored) {
    const auto missing =
        ResolvedModelBinding::make(AgentRole::chief, ModelBindingSource::taskOverride, ModelBindingState::needsInput,
                                   std::nullopt, "selected-model-missing");
    // An absent target leaves its key out altogether; it is not written as null.
    EXPECT_EQ(json::encode(missing), (Json{{"role", "chief"},
                                           {"source", "taskOverride"},
                                           {"state", "needsInput"},
                                           {"reason", "selected-model-missing"},
                                           {"fingerprint", missing.fingerprint}}));
    const auto ready = ResolvedModelBinding::make(AgentRole::planner, ModelBindingSource::automatic,
                                                  ModelBindingState::ready, remoteChatTarget());
    EXPECT_FALSE(json::encode(ready).contains("reason"));
    EXPECT_EQ(json::decode<ResolvedModelBinding>(json::encode(ready)), ready);

    auto stored = json::encode(ready);
    // The altered text survives decoding, so a stored fingerprint need not match the fields beside
    // it.
    stored["fingerprint"] = "kept-as-stored";
    EXPECT_EQ(json::decode<ResolvedModelBinding>(stored).fingerprint, "kept-as-stored");

    // Target and reason are not in this list because a binding may lack either.
    for (const char* key : {"role", "source", "state", "fingerprint"}) {
        auto partial = json::encode(ready);
        partial.erase(key);
        EXPECT_ANY_THROW(json::decode<ResolvedModelBinding>(partial)) << key;
    }
    auto unknownSource = json::encode(ready);
    // Only the capital differs from the stored form, and that is enough to refuse it.
    unknownSource["source"] = "Automatic";
    EXPECT_ANY_THROW(json::decode<ResolvedModelBinding>(unknownSource));
}
