// Decides which model target serves an agent role for one use and whether it can be used now. Never
// fails: every reason not to use a target is a binding state with a reason code. Also holds the rule for
// which compatible-API addresses may be called at all.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Url.hpp"
#include "models/CredentialAvailability.hpp"
#include "models/ModelTarget.hpp"
#include "models/ResolvedModelBinding.hpp"
#include "models/RoleModelBinding.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class ModelBindingResolver {
public:
    /// Roles served by local rules or scripts, never by a model the user chooses.
    static constexpr std::array<AgentRole, 3> deterministicRoles = {AgentRole::router, AgentRole::docsChecker,
                                                                    AgentRole::releaseChecker};
    static bool isDeterministic(AgentRole role);

    static constexpr std::string_view deterministicTargetUnavailable = "deterministic-target-unavailable";
    static constexpr std::string_view noCompatibleModel = "no-compatible-model";
    static constexpr std::string_view selectedModelMissing = "selected-model-missing";
    static constexpr std::string_view selectedModelDisabled = "selected-model-disabled";
    static constexpr std::string_view selectedModelRoleMismatch = "selected-model-role-mismatch";
    static constexpr std::string_view compatibleAPIHasNoRepositoryTools = "compatible-api-has-no-repository-tools";
    static constexpr std::string_view compatibleAPIURLNotAllowed = "compatible-api-url-not-allowed";
    static constexpr std::string_view remoteCompatibleAPIRequiresCredential =
        "remote-compatible-api-requires-credential";
    static constexpr std::string_view selectedModelCredentialMissing = "selected-model-credential-missing";

    /// The candidate target identifiers, in falling precedence. A present identifier counts even when
    /// empty; only the first present one is examined.
    struct Candidates {
        /// Chosen for one agent or session.
        std::optional<std::string> agentOverrideTargetID{};
        /// Chosen for the current task.
        std::optional<std::string> taskOverrideTargetID{};
        /// The role's saved default; only its target identifier is read.
        std::optional<RoleModelBinding> roleBinding{};
        /// The automatic choice of the work at hand, or the role's built-in route target.
        std::optional<std::string> automaticTargetID{};
    };

    /// Resolves `role` over `targets` (searched in the order given). A deterministic role ignores the
    /// candidates and takes the first enabled deterministic target allowing it. Never fails and never
    /// touches the network; `credentialAvailable` is asked at most once, and only for a compatible-API
    /// target that passed every other check.
    ResolvedModelBinding resolve(
        AgentRole role, const std::vector<ModelTarget>& targets, const Candidates& candidates,
        const CredentialAvailability& credentialAvailable = desktopCredentialAvailability()) const;

    /// HTTPS, or plain HTTP to a loopback host; never with a user name, password or fragment, never
    /// without a host. Port and path are not examined.
    static bool isAllowedEndpoint(const Url& url);
    /// The foundation's `isLoopbackHost`: "localhost" in any case, "[::1]", or a dotted-quad IPv4 address
    /// in 127.0.0.0/8, never a name that merely looks like one.
    static bool isLoopback(const Url& url);
};

}  // namespace tolvarine
