// Turns the built-in routes and the user's registered endpoints into the one list of targets that role
// bindings, the chat client and the model-routing panel pick from. Stateless and rebuilt on demand; it
// reads no environment, keyring or network, so any thread may call it.
#pragma once

#include "models/ModelRoute.hpp"
#include "models/ModelTarget.hpp"
#include "models/UserModelEndpoint.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class ModelTargetCatalog {
public:
    /// Why a route's primary model is disabled: its provider runs only behind a registered endpoint.
    static constexpr std::string_view providerRunnerRequiresCustomEndpoint = "provider-runner-requires-custom-endpoint";
    /// Why a registered endpoint's target is disabled: the user switched the endpoint off.
    static constexpr std::string_view customModelDisabled = "custom-model-disabled";

    /// One target per route (its primary model) and per endpoint, route targets first, each identifier
    /// kept once (the first wins), sorted by display name ignoring case in the current locale's order.
    /// Display names that compare equal keep routes before endpoints and the given order within each.
    /// Disabled targets stay in the list. Never fails.
    std::vector<ModelTarget> targets(const std::vector<ModelRoute>& routes,
                                     const std::vector<UserModelEndpoint>& customModels) const;

    /// The identifier `targets` gives the route's target: the automatic choice for the route's role.
    std::string routeTargetID(const ModelRoute& route) const;
};

}  // namespace tolvarine
