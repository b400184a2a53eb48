// The outcome of resolving one agent role to a model target: which candidate decided, whether the target
// may be used now, the target, a reason code when it may not, and a fingerprint of all that.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "models/ModelBindingSource.hpp"
#include "models/ModelBindingState.hpp"
#include "models/ModelTarget.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tolvarine {

struct ResolvedModelBinding {
    static constexpr std::size_t maxReasonCharacters = 240;

    AgentRole role = AgentRole::chief;
    ModelBindingSource source = ModelBindingSource::automatic;
    ModelBindingState state = ModelBindingState::needsInput;
    /// Present whenever a target was found, whatever the state.
    std::optional<ModelTarget> target{};
    /// A machine-readable code; absent exactly when the state is ready in every binding made here.
    std::optional<std::string> reason{};
    /// Lowercase hex; changes with the role, source, state, reason or anything execution-relevant of the
    /// target, but not with the target's display name.
    std::string fingerprint{};

    /// Stores the values, cuts a present reason to its first 240 characters and computes the fingerprint
    /// over the reason as given, before the cut.
    static ResolvedModelBinding make(AgentRole role, ModelBindingSource source, ModelBindingState state,
                                     std::optional<ModelTarget> target = std::nullopt,
                                     std::optional<std::string> reason = std::nullopt);

    /// What stands in for a stored record without a binding: the installed Codex runtime with its own
    /// default model, ready for any role (its allowed roles are not consulted).
    static ResolvedModelBinding legacyCodex(AgentRole role);

    bool isReady() const { return state == ModelBindingState::ready; }

    friend bool operator==(const ResolvedModelBinding&, const ResolvedModelBinding&) = default;
};

/// Leaves "target" and "reason" out when absent.
void to_json(Json& out, const ResolvedModelBinding& binding);
/// "role", "source", "state" and "fingerprint" are required. Values are taken as stored; the
/// fingerprint is not recomputed, so an embedded binding reads back exactly as it was made.
void from_json(const Json& in, ResolvedModelBinding& binding);

}  // namespace tolvarine

template <>
struct std::hash<tolvarine::ResolvedModelBinding> {
    /// Over fields that equal bindings share; the fingerprint covers most of them.
    std::size_t operator()(const tolvarine::ResolvedModelBinding& binding) const noexcept;
};
