/*
 * Converts a HarnessManifest to JSON and back under the same member names. The two functions have
 * to change together, because a name altered in only one of them would no longer be found by the
 * other.
 */
#include "foundation/HarnessManifest.hpp"

namespace tolvarine {

void to_json(Json& out, const HarnessManifest& manifest) {
    out = Json::object();
    json::setOptional(out, "skillPath", manifest.skillPath);
    json::setOptional(out, "taskContractScript", manifest.taskContractScript);
    json::setOptional(out, "verificationScript", manifest.verificationScript);
    json::setOptional(out, "skillCheckerScript", manifest.skillCheckerScript);
    out["reviewReferences"] = json::encode(manifest.reviewReferences);
    out["projectVerificationCommands"] = json::encode(manifest.projectVerificationCommands);
}

void from_json(const Json& in, HarnessManifest& manifest) {
    manifest.skillPath = json::optional<std::string>(in, "skillPath");
    manifest.taskContractScript = json::optional<std::string>(in, "taskContractScript");
    manifest.verificationScript = json::optional<std::string>(in, "verificationScript");
    manifest.skillCheckerScript = json::optional<std::string>(in, "skillCheckerScript");
    // Unlike the paths above, both lists are required. to_json writes them even when they are
    // empty, so its output meets this condition.
    manifest.reviewReferences = json::required<std::vector<std::string>>(in, "reviewReferences");
    manifest.projectVerificationCommands = json::required<std::vector<std::string>>(in, "projectVerificationCommands");
}

}  // namespace tolvarine
