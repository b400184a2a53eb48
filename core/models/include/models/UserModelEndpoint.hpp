// One model the user registered (or a built-in fallback): provider, backend, model name, address,
// credential reference and its reasoning, context, cost and latency properties.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/SecretReference.hpp"
#include "foundation/Uuid.hpp"
#include "models/ModelCostTier.hpp"
#include "models/ModelExecutionBackend.hpp"
#include "models/ModelLatencyTier.hpp"
#include "models/ModelProvider.hpp"
#include "models/ReasoningEffort.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct UserModelEndpoint {
    Uuid id{};
    ModelProvider provider = ModelProvider::openAI;
    ModelExecutionBackend executionBackend = ModelExecutionBackend::openAICompatible;
    std::string displayName{};
    std::string modelID{};
    /// The base address as the user entered it.
    std::optional<std::string> baseURL{};
    std::optional<std::string> chatCompletionsURL{};
    /// How the API key is named; never the key itself.
    SecretReference credentialReference{};
    ReasoningEffort reasoningEffort = ReasoningEffort::medium;
    /// At least 1.
    std::int64_t contextWindowTokens = 12000;
    ModelCostTier costTier = ModelCostTier::medium;
    ModelLatencyTier latencyTier = ModelLatencyTier::balanced;
    bool enabled = true;
    std::string notes{};

    /// The initializer's arguments, in its order; the defaults are those of a stored record that
    /// leaves the key out.
    struct Arguments {
        Uuid id{};
        ModelProvider provider = ModelProvider::openAI;
        std::string displayName{};
        std::string modelID{};
        std::optional<std::string> baseURL{};
        /// Used only without a credentialReference; an empty name still makes an environment reference.
        std::optional<std::string> credentialEnv{};
        /// Without one, the provider's implied backend.
        std::optional<ModelExecutionBackend> executionBackend{};
        /// Without one, the normalised form of baseURL; a given one is kept unchanged.
        std::optional<std::string> chatCompletionsURL{};
        std::optional<SecretReference> credentialReference{};
        ReasoningEffort reasoningEffort = ReasoningEffort::medium;
        /// Below 1 becomes 1.
        std::int64_t contextWindowTokens = 12000;
        ModelCostTier costTier = ModelCostTier::medium;
        ModelLatencyTier latencyTier = ModelLatencyTier::balanced;
        bool enabled = true;
        std::string notes{};
    };

    /// Builds an endpoint by the initializer's rules; never fails.
    static UserModelEndpoint make(Arguments arguments);

    /// The variable name of an environment reference; nothing for any other reference.
    std::optional<std::string> credentialEnv() const;
    /// A name makes an environment reference to it; nothing makes the reference none.
    void setCredentialEnv(std::optional<std::string> name);

    /// The keychain service under which the workbench saves the keys of registered endpoints.
    static constexpr std::string_view keychainService = "com.tolvarine.model-endpoint";
    /// The item the workbench saves this endpoint's key as: that service, the id in lower case as account.
    SecretReference workbenchKeychainCredential() const;

    /// "custom:" and the id in lower case: how role bindings and planned tasks name this endpoint.
    std::string targetID() const;

    /// The chat-completions address for a base address: "v1/chat/completions" (or "chat/completions"
    /// after a "v1") appended to its path, query kept; the address unchanged when its path already ends
    /// in "chat/completions". Nothing when there is no base address, it is blank or it does not parse.
    /// Whether the address may be called is the client's decision, not this one's.
    static std::optional<std::string> normalizedChatCompletionsURL(const std::optional<std::string>& baseURL);

    friend bool operator==(const UserModelEndpoint&, const UserModelEndpoint&) = default;
};

/// Writes every field but credentialEnv; baseURL and chatCompletionsURL only when present.
void to_json(Json& out, const UserModelEndpoint& endpoint);
/// Reads older and partial records: only "provider", "displayName" and "modelID" are required, every
/// other key has a default, and an older "credentialEnv" stands in for a missing "credentialReference".
/// A record without an "id" gets one derived from its content, so that it keeps the same identity on
/// every read. A present key of the wrong type or an unknown case name fails the whole record.
void from_json(const Json& in, UserModelEndpoint& endpoint);

}  // namespace tolvarine
