/*
 * Gathers the candidate targets for a role and leaves the choice among them to
 * `ModelBindingResolver`. `ofProject` fills the three lists from a project's store, and `resolve`
 * only reads them, so one lookup can answer for several roles. The endpoints serve twice, for
 * building the route table and for the catalog's targets, so they are read before the routes are
 * made.
 */
#include "RoleBindingLookup.hpp"

#include "models/ModelBindingResolver.hpp"
#include "models/ModelTargetCatalog.hpp"
#include "models/NativeOrchestratorAdapter.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>

namespace tolvarine {

ResolvedModelBinding RoleBindingLookup::resolve(AgentRole role, const std::optional<std::string>& agentOverrideTargetID,
                                                const std::optional<std::string>& taskOverrideTargetID,
                                                const std::optional<std::string>& automaticTargetID,
                                                const CredentialAvailability& credentials) const {
    const ModelTargetCatalog catalog;
    ModelBindingResolver::Candidates candidates;
    candidates.agentOverrideTargetID = agentOverrideTargetID;
    candidates.taskOverrideTargetID = taskOverrideTargetID;
    const auto binding = std::find_if(roleBindings.begin(), roleBindings.end(),
                                      [&](const RoleModelBinding& candidate) { return candidate.role == role; });
    if (binding != roleBindings.end()) candidates.roleBinding = *binding;
    candidates.automaticTargetID = automaticTargetID;
    // A target passed by the caller wins even when the role has a route. With none passed and two
    // routes for the role, the first one's target is taken; with no route the candidate stays
    // empty.
    if (!candidates.automaticTargetID) {
        const auto route = std::find_if(routes.begin(), routes.end(),
                                        [&](const ModelRoute& candidate) { return candidate.role == role; });
        if (route != routes.end()) candidates.automaticTargetID = catalog.routeTargetID(*route);
    }
    return ModelBindingResolver().resolve(role, catalog.targets(routes, endpoints), candidates, credentials);
}

RoleBindingLookup RoleBindingLookup::ofProject(const std::string& projectRoot,
                                               const std::optional<std::string>& applicationSupportRoot,
                                               std::shared_ptr<const Clock> clock,
                                               const std::function<void(std::string_view)>& check) {
    RoleBindingLookup lookup;
    {
        // Opened for this lookup alone: another project's store is never kept open beside the selected one.
        const auto opening = WorkbenchViewModel::makeStore(projectRoot, applicationSupportRoot, std::move(clock));
        if (opening.store) {
            try {
                if (check) check("fetchUserModelEndpoints");
                lookup.endpoints = opening.store->fetchUserModelEndpoints();
            } catch (...) {
                // Each read has its own try block, so a failure here, or in `check`, empties the
                // endpoints while the role defaults are still read.
                lookup.endpoints.clear();
            }
            try {
                if (check) check("fetchRoleModelBindings");
                lookup.roleBindings = opening.store->fetchRoleModelBindings();
            } catch (...) {
                lookup.roleBindings.clear();
            }
        }
    }
    // Also runs when no store opened or the endpoint read failed; the routes then come from an
    // empty endpoint list.
    lookup.routes = NativeOrchestratorAdapter().routes(lookup.endpoints);
    return lookup;
}

}  // namespace tolvarine
