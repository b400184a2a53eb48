/*
 * Writes the manifest as a JSON object and reads it back under the same keys, so a key renamed on
 * one side must be renamed on the other, and stored documents still carry the old name.
 */
#include "claude/ClaudeCodeManifest.hpp"

namespace tolvarine {

void to_json(Json& out, const ClaudeCodeManifest& manifest) {
    out = Json::object();
    out["generatedAt"] = manifest.generatedAt;
    out["claudePath"] = manifest.claudePath;
    // The version is the one field that may be absent; reading treats it the same way and insists
    // on the rest.
    json::setOptional(out, "version", manifest.version);
    out["authenticationStatus"] = manifest.authenticationStatus;
    out["printModeAvailable"] = manifest.printModeAvailable;
    out["resumeAvailable"] = manifest.resumeAvailable;
    out["permissionModesAvailable"] = manifest.permissionModesAvailable;
}

void from_json(const Json& in, ClaudeCodeManifest& manifest) {
    manifest.generatedAt = json::required<Date>(in, "generatedAt");
    manifest.claudePath = json::required<std::string>(in, "claudePath");
    manifest.version = json::optional<std::string>(in, "version");
    manifest.authenticationStatus = json::required<ClaudeCodeAuthenticationStatus>(in, "authenticationStatus");
    manifest.printModeAvailable = json::required<bool>(in, "printModeAvailable");
    manifest.resumeAvailable = json::required<bool>(in, "resumeAvailable");
    manifest.permissionModesAvailable = json::required<bool>(in, "permissionModesAvailable");
}

}  // namespace tolvarine
