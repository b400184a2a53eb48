#include "models/ModelBindingResolver.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

bool allows(const ModelTarget& target, AgentRole role) {
    return std::ranges::find(target.allowedRoles, role) != target.allowedRoles.end();
}

}  // namespace

bool ModelBindingResolver::isDeterministic(AgentRole role) {
    return std::ranges::find(deterministicRoles, role) != deterministicRoles.end();
}

ResolvedModelBinding ModelBindingResolver::resolve(AgentRole role, const std::vector<ModelTarget>& targets,
                                                   const Candidates& candidates,
                                                   const CredentialAvailability& credentialAvailable) const {
    using enum ModelBindingState;
    using Source = ModelBindingSource;

    if (isDeterministic(role)) {
        // A disabled target is skipped: it must never be reported ready.
        const auto found = std::ranges::find_if(targets, [role](const ModelTarget& target) {
            return target.enabled && allows(target, role) &&
                   target.backend == ModelExecutionBackend::deterministicLocal;
        });
        if (found == targets.end()) {
            return ResolvedModelBinding::make(role, Source::automatic, unavailable, std::nullopt,
                                              std::string(deterministicTargetUnavailable));
        }
        return ResolvedModelBinding::make(role, Source::automatic, ready, *found);
    }

    std::optional<std::string> candidate;
    Source source = Source::automatic;
    if (candidates.agentOverrideTargetID) {
        candidate = candidates.agentOverrideTargetID;
        source = Source::agentOverride;
    } else if (candidates.taskOverrideTargetID) {
        candidate = candidates.taskOverrideTargetID;
        source = Source::taskOverride;
    } else if (candidates.roleBinding && candidates.roleBinding->targetID) {
        candidate = candidates.roleBinding->targetID;
        source = Source::roleDefault;
    } else if (candidates.automaticTargetID) {
        candidate = candidates.automaticTargetID;
    }
    if (!candidate) {
        return ResolvedModelBinding::make(role, Source::automatic, needsInput, std::nullopt,
                                          std::string(noCompatibleModel));
    }

    const auto found = std::ranges::find(targets, *candidate, &ModelTarget::id);
    if (found == targets.end()) {
        return ResolvedModelBinding::make(role, source, needsInput, std::nullopt, std::string(selectedModelMissing));
    }
    const ModelTarget& target = *found;
    const auto refuse = [&](ModelBindingState state, std::string_view reason) {
        return ResolvedModelBinding::make(role, source, state, target, std::string(reason));
    };

    if (!target.enabled) {
        // A blank reason would leave the panel with nothing to show.
        const bool hasReason = target.availabilityReason && !trimmed(*target.availabilityReason).empty();
        return refuse(unavailable, hasReason ? *target.availabilityReason : selectedModelDisabled);
    }
    if (!allows(target, role)) return refuse(needsInput, selectedModelRoleMismatch);
    const bool compatible = target.backend == ModelExecutionBackend::openAICompatible;
    if (role == AgentRole::implementer && compatible) return refuse(needsInput, compatibleAPIHasNoRepositoryTools);
    // The agent runtimes find their own credentials and addresses.
    if (!compatible) return ResolvedModelBinding::make(role, source, ready, target);

    const auto url = target.chatCompletionsURL ? Url::parse(*target.chatCompletionsURL) : std::nullopt;
    if (!url || !isAllowedEndpoint(*url)) return refuse(needsInput, compatibleAPIURLNotAllowed);
    if (target.credentialReference.isNone() && !isLoopback(*url)) {
        return refuse(needsInput, remoteCompatibleAPIRequiresCredential);
    }
    if (!credentialIsAvailable(credentialAvailable, target.credentialReference)) {
        return refuse(needsInput, selectedModelCredentialMissing);
    }
    return ResolvedModelBinding::make(role, source, ready, target);
}

bool ModelBindingResolver::isAllowedEndpoint(const Url& url) {
    if (url.user() || url.password() || url.fragment() || url.host().empty()) return false;
    const auto scheme = lowercased(url.scheme());
    if (scheme == "https") return true;
    return scheme == "http" && isLoopback(url);
}

bool ModelBindingResolver::isLoopback(const Url& url) {
    return isLoopbackHost(url);
}

}  // namespace tolvarine
