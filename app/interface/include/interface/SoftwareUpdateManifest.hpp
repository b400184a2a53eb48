// The update host's description of the latest release, as fetched; nothing in it is trusted before
// SoftwareUpdatePolicy::evaluate has checked it.
#pragma once

#include "foundation/Json.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct SoftwareUpdateManifest {
    /// "v0.38.0" or "0.38.0".
    std::string version;
    std::int64_t build = 0;
    /// Must have the version form; not compared with the running system.
    std::string minimumSystemVersion;
    /// The release archive.
    std::string downloadURL;
    /// The release notes page.
    std::string releaseURL;
    /// The archive's digest, 64 lowercase hexadecimal digits; checked for form only.
    std::string sha256;

    /// The version with a leading "v".
    std::string displayVersion() const;

    friend bool operator==(const SoftwareUpdateManifest&, const SoftwareUpdateManifest&) = default;
};

void to_json(Json& out, const SoftwareUpdateManifest& manifest);
/// All six keys are required, with their types (`build` a whole number); the two URLs must be text
/// without white space or control characters. Other keys are ignored. Throws JsonDecodeError.
void from_json(const Json& in, SoftwareUpdateManifest& manifest);

}  // namespace tolvarine
