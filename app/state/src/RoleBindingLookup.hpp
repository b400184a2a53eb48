// Which model target a role is bound to in one project: over that project's route table, registered
// endpoints and role defaults, the same rule for the selected project and for another of the roster.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "models/CredentialAvailability.hpp"
#include "models/ModelRoute.hpp"
#include "models/ResolvedModelBinding.hpp"
#include "models/RoleModelBinding.hpp"
#include "models/UserModelEndpoint.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct RoleBindingLookup {
    std::vector<ModelRoute> routes;
    std::vector<UserModelEndpoint> endpoints;
    std::vector<RoleModelBinding> roleBindings;

    /// The binding of `role`: the resolver's precedence over the two overrides, the role's first default
    /// and the automatic target (`automaticTargetID`, else the target of the role's first route). Never
    /// fails: a refusal travels in the binding's state and reason.
    ResolvedModelBinding resolve(AgentRole role, const std::optional<std::string>& agentOverrideTargetID,
                                 const std::optional<std::string>& taskOverrideTargetID,
                                 const std::optional<std::string>& automaticTargetID,
                                 const CredentialAvailability& credentials) const;

    /// The lookup of another project: its endpoints and role defaults read from its own store, opened
    /// under `applicationSupportRoot` for this call alone and closed before it returns, and its route table
    /// built from those endpoints. A store that cannot be opened or read counts as holding none. `check`
    /// passes each store read first (the platform's store-call check). Runs on any thread.
    static RoleBindingLookup ofProject(const std::string& projectRoot,
                                       const std::optional<std::string>& applicationSupportRoot,
                                       std::shared_ptr<const Clock> clock,
                                       const std::function<void(std::string_view)>& check);
};

}  // namespace tolvarine
