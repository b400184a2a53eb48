// One feature of the Codex program as its feature listing prints it: name, maturity and whether it is on.
#pragma once

#include "context/CapabilitySource.hpp"
#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

/// Identified by `name`; repeated names in one listing stay separate entries.
struct CapabilityFeature {
    std::string name;
    /// One or more words joined by single spaces ("under development").
    std::string maturity;
    bool enabled = false;
    /// Shared by every feature of one listing.
    CapabilitySource source;

    friend bool operator==(const CapabilityFeature&, const CapabilityFeature&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const CapabilityFeature& feature);
void from_json(const Json& in, CapabilityFeature& feature);

}  // namespace tolvarine
