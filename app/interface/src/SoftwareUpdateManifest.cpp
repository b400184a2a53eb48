/*
 * Converts an update manifest to and from JSON under the same six keys, and gives its version in
 * the form shown to the user. Reading requires every field and checks the two URLs for plausible
 * text only.
 */
#include "interface/SoftwareUpdateManifest.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

// Text that could stand for a URL at all; whether it is a trusted one is the policy's question.
std::string urlText(const Json& in, std::string_view key) {
    auto text = json::required<std::string>(in, key);
    // Refuses empty text, control characters, spaces and 0x7f, so "a b" throws. Bytes from 0x80 up
    // pass: without the unsigned cast they would be negative where char is signed, and be refused.
    const bool plausible = !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (!plausible) throw JsonDecodeError(std::string(key), "expected a URL");
    return text;
}

}  // namespace

std::string SoftwareUpdateManifest::displayVersion() const {
    // "1.4" becomes "v1.4"; "v1.4" stays as it is.
    return startsWith(version, "v") ? version : "v" + version;
}

void to_json(Json& out, const SoftwareUpdateManifest& manifest) {
    out = Json::object();
    out["version"] = manifest.version;
    out["build"] = manifest.build;
    out["minimumSystemVersion"] = manifest.minimumSystemVersion;
    out["downloadURL"] = manifest.downloadURL;
    out["releaseURL"] = manifest.releaseURL;
    out["sha256"] = manifest.sha256;
}

// Fields are assigned in turn, so a refused URL leaves the earlier ones already overwritten.
void from_json(const Json& in, SoftwareUpdateManifest& manifest) {
    manifest.version = json::required<std::string>(in, "version");
    manifest.build = json::required<std::int64_t>(in, "build");
    manifest.minimumSystemVersion = json::required<std::string>(in, "minimumSystemVersion");
    manifest.downloadURL = urlText(in, "downloadURL");
    manifest.releaseURL = urlText(in, "releaseURL");
    manifest.sha256 = json::required<std::string>(in, "sha256");
}

}  // namespace tolvarine
