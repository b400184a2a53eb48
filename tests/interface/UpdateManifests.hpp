// The update manifest a test's loopback update service answers with: a release newer than the running one.
#pragma once

#include "foundation/Json.hpp"
#include "interface/SoftwareUpdatePolicy.hpp"

#include <string>

namespace tolvarine::test {

/// Version 0.38.0 build 81, its addresses on the product's hosts; `version` is written as given ("v0.38.0"
/// or "0.38.0").
inline std::string availableManifest(const std::string& version = "v0.38.0") {
    Json manifest = Json::object();
    manifest["version"] = version;
    manifest["build"] = 81;
    manifest["minimumSystemVersion"] = "12.0";
    manifest["downloadURL"] = "https://" + std::string(SoftwareUpdatePolicy::updateHost) +
                              "/downloads/Tolvarine-0.38.0-" + std::string(SoftwareUpdatePolicy::releasePlatform) +
                              ".tar.gz";
    manifest["releaseURL"] = "https://github.com/tolvarine/tolvarine/releases/tag/v0.38.0";
    manifest["sha256"] = std::string(64, '0');
    return json::dump(manifest);
}

}  // namespace tolvarine::test
