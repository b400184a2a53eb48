/*
 * Converts the capability manifest to and from JSON, leaving the features and the harness to the
 * conversions of their own types. The two functions must use the same keys, or a written manifest
 * could not be read back. The codex version is the one member that may be missing.
 */
#include "codex/CapabilityManifest.hpp"

namespace tolvarine {

void to_json(Json& out, const CapabilityManifest& manifest) {
    out = Json::object();
    out["generatedAt"] = manifest.generatedAt;
    out["codexPath"] = manifest.codexPath;
    json::setOptional(out, "codexVersion", manifest.codexVersion);
    out["appServerAvailable"] = manifest.appServerAvailable;
    out["appServerSchemaGenerated"] = manifest.appServerSchemaGenerated;
    out["features"] = json::encode(manifest.features);
    out["localStateSurfaces"] = json::encode(manifest.localStateSurfaces);
    out["harness"] = json::encode(manifest.harness);
    out["unavailable"] = json::encode(manifest.unavailable);
}

void from_json(const Json& in, CapabilityManifest& manifest) {
    manifest.generatedAt = json::required<Date>(in, "generatedAt");
    manifest.codexPath = json::required<std::string>(in, "codexPath");
    manifest.codexVersion = json::optional<std::string>(in, "codexVersion");
    manifest.appServerAvailable = json::required<bool>(in, "appServerAvailable");
    manifest.appServerSchemaGenerated = json::required<bool>(in, "appServerSchemaGenerated");
    // An empty list must still be present under its key; a missing key is not the same as no
    // features.
    manifest.features = json::required<std::vector<CapabilityFeature>>(in, "features");
    manifest.localStateSurfaces = json::required<std::vector<std::string>>(in, "localStateSurfaces");
    manifest.harness = json::required<HarnessManifest>(in, "harness");
    manifest.unavailable = json::required<std::vector<std::string>>(in, "unavailable");
}

}  // namespace tolvarine
