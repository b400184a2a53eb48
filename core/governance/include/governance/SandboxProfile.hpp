// How one agent run is confined: mode, writable roots (as fingerprints, never paths), network and the
// policy it was resolved under.
#pragma once

#include "foundation/Json.hpp"
#include "governance/SandboxMode.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tolvarine {

struct SandboxProfile {
    SandboxMode mode = SandboxMode::readOnly;
    std::string projectRootFingerprint;
    /// Sorted ascending when made; kept in stored order when decoded.
    std::vector<std::string> writableRootFingerprints;
    bool commandNetworkEnabled = false;
    std::string policyHash;

    /// Fingerprints the standardised paths of the project root and each writable root (duplicates
    /// kept) and sorts the writable fingerprints. Never fails.
    static SandboxProfile make(SandboxMode mode, const std::filesystem::path& projectRoot,
                               const std::vector<std::filesystem::path>& writableRoots, bool commandNetworkEnabled,
                               std::string policyHash);

    /// The sandbox fingerprint: of the mode, the root fingerprint, the writable fingerprints joined by
    /// ",", "true"/"false" for the network and the policy hash, one per line.
    std::string fingerprint() const;

    friend bool operator==(const SandboxProfile&, const SandboxProfile&) = default;
};

void to_json(Json& out, const SandboxProfile& profile);
/// Requires all five keys; takes the values as stored (no fingerprinting, no sorting).
void from_json(const Json& in, SandboxProfile& profile);

}  // namespace tolvarine
