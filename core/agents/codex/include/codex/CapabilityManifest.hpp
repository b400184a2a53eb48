// What the installed Codex program, the agent's home folder and the project offer, probed together for
// the capability matrix. Held in memory only.
#pragma once

#include "codex/CapabilityFeature.hpp"
#include "foundation/Dates.hpp"
#include "foundation/HarnessManifest.hpp"
#include "foundation/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct CapabilityManifest {
    /// When the manifest was assembled, after every probe finished.
    Date generatedAt{};
    std::string codexPath;
    /// The program's "codex-cli" version line; absent when none was found.
    std::optional<std::string> codexVersion;
    /// Whether the app-server help offers schema generation.
    bool appServerAvailable = false;
    /// Whether both protocol schema sets were generated in this build.
    bool appServerSchemaGenerated = false;
    /// In the order printed.
    std::vector<CapabilityFeature> features;
    /// The names of the agent home folder's entries that exist.
    std::vector<std::string> localStateSurfaces;
    HarnessManifest harness;
    /// Sentences naming surfaces that are missing.
    std::vector<std::string> unavailable;

    friend bool operator==(const CapabilityManifest&, const CapabilityManifest&) = default;
};

/// `codexVersion` is left out when absent; every other key is written and required.
void to_json(Json& out, const CapabilityManifest& manifest);
void from_json(const Json& in, CapabilityManifest& manifest);

}  // namespace tolvarine
