// Turns the built-in routes and their fallback endpoints into the capability profiles that model
// selection compares, adds a deterministic local baseline for four roles, and returns them in a fixed
// order. Rebuilt on every selection; profiles are never stored.
#pragma once

#include "models/CredentialAvailability.hpp"
#include "models/ModelRoute.hpp"
#include "planning/ModelCapabilityProfile.hpp"

#include <map>
#include <string>
#include <vector>

namespace tolvarine {

class ModelCapabilityCatalog {
public:
    /// One profile per route, then per fallback endpoint of each route (in list order), then the
    /// baselines of chief, planner, reviewer and specialist; of profiles with the same id the first
    /// stays; sorted by id. Variables are judged in `environment`; a fallback endpoint's keyring
    /// credential is judged by `credentialAvailable`, a failing lookup counting as missing. Never fails.
    /// The availability has no default: the desktop one asks the keyring over D-Bus, which a caller on
    /// the interface thread must never do by accident.
    std::vector<ModelCapabilityProfile> profiles(const std::vector<ModelRoute>& routes,
                                                 const std::map<std::string, std::string>& environment,
                                                 const CredentialAvailability& credentialAvailable) const;

    /// The profile of one fallback endpoint listed under `route`.
    static ModelCapabilityProfile fallbackProfile(const ModelRoute& route, const UserModelEndpoint& endpoint,
                                                  const std::map<std::string, std::string>& environment,
                                                  const CredentialAvailability& credentialAvailable);

    /// The deterministic local baseline of a role.
    static ModelCapabilityProfile baselineProfile(AgentRole role);
};

}  // namespace tolvarine
