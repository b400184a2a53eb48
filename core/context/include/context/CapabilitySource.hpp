// The provenance of one piece of evidence: what produced it, from which file or command, when, and
// how far it may be trusted.
#pragma once

#include "context/TrustTier.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct CapabilitySource {
    std::string label;
    std::optional<std::string> path;
    std::optional<std::string> command;
    Date collectedAt;
    TrustTier trustTier = TrustTier::currentFileFact;

    friend bool operator==(const CapabilitySource&, const CapabilitySource&) = default;
};

/// Writes `label`, `collectedAt` and `trustTier` always, `path` and `command` only when present.
void to_json(Json& out, const CapabilitySource& source);
/// `label`, `collectedAt` and `trustTier` are required; `path` and `command` may be missing or null.
void from_json(const Json& in, CapabilitySource& source);

}  // namespace tolvarine
