// What a delivery harness offers in one folder: its skill file, scripts and reference documents, and the
// folder's default verification commands.
#pragma once

#include "foundation/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct HarnessManifest {
    std::optional<std::string> skillPath;
    std::optional<std::string> taskContractScript;
    std::optional<std::string> verificationScript;
    std::optional<std::string> skillCheckerScript;
    std::vector<std::string> reviewReferences;
    std::vector<std::string> projectVerificationCommands;

    friend bool operator==(const HarnessManifest&, const HarnessManifest&) = default;
};

/// Absent paths are left out; both lists are always written and required when read.
void to_json(Json& out, const HarnessManifest& manifest);
void from_json(const Json& in, HarnessManifest& manifest);

}  // namespace tolvarine
