// One concrete model an agent role can be bound to: the primary model of a built-in route or an endpoint
// the user registered, with what it takes to execute it and whether it may be used at all.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "foundation/SecretReference.hpp"
#include "foundation/Uuid.hpp"
#include "models/ModelCostTier.hpp"
#include "models/ModelExecutionBackend.hpp"
#include "models/ModelLatencyTier.hpp"
#include "models/ModelProvider.hpp"
#include "models/ReasoningEffort.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ModelTarget {
    static constexpr std::size_t maxDisplayNameCharacters = 160;
    static constexpr std::size_t maxModelIDCharacters = 240;
    static constexpr std::size_t maxAvailabilityReasonCharacters = 240;

    /// "builtin:<backend>:<model id>:<role>" for a route's primary model, "custom:<lower-case uuid>" for a
    /// registered endpoint; never cut, so it names the target whatever the length of its model id.
    std::string id{};
    /// The registered endpoint's id; absent for a route's target.
    std::optional<Uuid> endpointID{};
    ModelProvider provider = ModelProvider::localRules;
    ModelExecutionBackend backend = ModelExecutionBackend::deterministicLocal;
    /// Also what the catalog sorts by.
    std::string displayName{};
    /// As routed or registered; may be a runtime placeholder (see effectiveModelID).
    std::string modelID{};
    ReasoningEffort reasoningEffort = ReasoningEffort::none;
    std::int64_t contextWindowTokens = 12000;
    ModelCostTier costTier = ModelCostTier::freeLocal;
    ModelLatencyTier latencyTier = ModelLatencyTier::instant;
    /// The roles the target may be bound to: no duplicates, ascending by case name.
    std::vector<AgentRole> allowedRoles{};
    /// Only a compatible-API endpoint has one.
    std::optional<std::string> chatCompletionsURL{};
    /// How the API key is named, never the key itself; none for a route's target.
    SecretReference credentialReference{};
    /// Configuration only: whether a credential or the address is usable is decided when a role is
    /// resolved.
    bool enabled = true;
    /// A machine-readable code when the target is not enabled.
    std::optional<std::string> availabilityReason{};

    /// Builds a target from field values by the initializer's rules: display name, model id and reason
    /// cut to their character limits, context window at least 1, roles without duplicates and sorted;
    /// everything else stored as given. Never fails.
    static ModelTarget make(ModelTarget values);

    /// The model to hand to an agent runtime: the trimmed model id, or nothing when that is empty or a
    /// placeholder for the runtime's own default ("runtime-default", "installed-codex-runtime"), in which
    /// case the runtime picks its model.
    std::optional<std::string> effectiveModelID() const;

    /// Fingerprint of what matters for executing the target, in a fixed order of parts: id, provider,
    /// backend, model id, effort, context window, tiers, allowed roles, address, credential reference,
    /// enabled. The display name, endpoint id and availability reason are not part of it, so a relabelled
    /// target keeps the fingerprints of the bindings made to it.
    std::string bindingFingerprint() const;

    friend bool operator==(const ModelTarget&, const ModelTarget&) = default;
};

/// Writes every field; the three optional ones only when present.
void to_json(Json& out, const ModelTarget& target);
/// Every key but the three optional ones is required. Values are taken as stored: the initializer's
/// rules are not applied again, so an embedded target reads back exactly as it was resolved.
void from_json(const Json& in, ModelTarget& target);

}  // namespace tolvarine
