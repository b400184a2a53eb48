/*
 * Decides whether a downloaded update manifest offers something newer than the running build, and
 * throws a SoftwareUpdatePolicyError when the manifest can't be accepted. A response passes
 * through size, decoding, field format and address checks in that order, and versions are compared
 * only once all of them have passed. The expected download and release addresses are rebuilt from
 * the manifest's own version and fixed host names, so a manifest can't point elsewhere. The
 * functions keep no state between calls.
 */
#include "interface/SoftwareUpdatePolicy.hpp"

#include "foundation/Text.hpp"
#include "foundation/Url.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tolvarine {
namespace {

const char* describe(SoftwareUpdatePolicyError::Kind kind) {
    switch (kind) {
        case SoftwareUpdatePolicyError::Kind::responseTooLarge:
            return "The update response was too large.";
        case SoftwareUpdatePolicyError::Kind::invalidManifest:
            return "The update response was invalid.";
        case SoftwareUpdatePolicyError::Kind::untrustedURL:
            return "The update response used an untrusted URL.";
    }
    return "The update response was invalid.";
}

[[noreturn]] void fail(SoftwareUpdatePolicyError::Kind kind) {
    throw SoftwareUpdatePolicyError(kind);
}

// Drops one lowercase "v" at most: "v1.2" becomes "1.2", while "vv1.2" keeps a "v" and then fails
// the digit check.
std::string_view withoutLeadingV(std::string_view version) {
    return startsWith(version, "v") ? version.substr(1) : version;
}

bool isLowercaseHexDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f'); });
}

// The scheme, host and path must be exactly these; query and fragment do not matter.
bool isAddress(std::string_view text, std::string_view host, std::string_view path) {
    const auto url = Url::parse(text);
    // The raw text is tested as well as the parsed scheme, so "HTTPS:" in capitals is refused
    // however the parser treats case.
    return url && url->scheme() == "https" && text.substr(0, 6) == "https:" && url->host() == host &&
           url->path() == path;
}

}  // namespace

SoftwareUpdatePolicyError::SoftwareUpdatePolicyError(Kind kind) : std::runtime_error(describe(kind)), m_kind(kind) {}

const std::string& SoftwareUpdatePolicy::manifestURL() {
    static const std::string url = "https://" + std::string(updateHost) + "/updates/latest.json";
    return url;
}

// Accepts two to four dot-separated numbers: "14.2" gives {14, 2}, while "14" gives nullopt.
std::optional<std::vector<std::int64_t>> SoftwareUpdatePolicy::systemVersionComponents(std::string_view text) {
    const auto pieces = splitAt(text, ".");
    if (pieces.size() < 2 || pieces.size() > 4) return std::nullopt;
    std::vector<std::int64_t> parts;
    for (const auto piece : pieces) {
        // Digits are required first because from_chars would accept a leading minus sign.
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), isAsciiDigit)) return std::nullopt;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // A number too large for 64 bits ends here as nullopt instead of wrapping round.
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        parts.push_back(value);
    }
    return parts;
}

int SoftwareUpdatePolicy::compare(const std::vector<std::int64_t>& left, const std::vector<std::int64_t>& right) {
    const auto length = std::max(left.size(), right.size());
    for (std::size_t index = 0; index < length; ++index) {
        // The shorter version is padded with zeros, so 1.2 equals 1.2.0, and parts compare as
        // numbers, so 1.10 is above 1.9.
        const std::int64_t leftPart = index < left.size() ? left[index] : 0;
        const std::int64_t rightPart = index < right.size() ? right[index] : 0;
        if (leftPart != rightPart) return leftPart < rightPart ? -1 : 1;
    }
    return 0;
}

SoftwareUpdateAvailability SoftwareUpdatePolicy::evaluate(std::string_view data, std::string_view currentVersion,
                                                          std::int64_t currentBuild) {
    using Kind = SoftwareUpdatePolicyError::Kind;
    if (data.size() > maximumManifestBytes) fail(Kind::responseTooLarge);
    SoftwareUpdateManifest manifest;
    try {
        manifest = json::decode<SoftwareUpdateManifest>(json::parse(data));
    } catch (const JsonDecodeError&) {
        fail(Kind::invalidManifest);
    }
    // A view into manifest.version, so it must not be used once the manifest is moved out at the
    // end.
    const std::string_view bareVersion = withoutLeadingV(manifest.version);
    const auto offered = systemVersionComponents(bareVersion);
    if (!offered) fail(Kind::invalidManifest);
    const auto running = systemVersionComponents(withoutLeadingV(currentVersion));
    // A malformed running version is also reported as an invalid manifest.
    if (!running) fail(Kind::invalidManifest);
    if (manifest.build <= 0) fail(Kind::invalidManifest);
    // Only the format is checked here; the value isn't compared with the running system.
    if (!systemVersionComponents(manifest.minimumSystemVersion)) fail(Kind::invalidManifest);
    if (!isLowercaseHexDigest(manifest.sha256)) fail(Kind::invalidManifest);

    const std::string archivePath =
        "/downloads/Tolvarine-" + std::string(bareVersion) + "-" + std::string(releasePlatform) + ".tar.gz";
    if (!isAddress(manifest.downloadURL, updateHost, archivePath)) fail(Kind::untrustedURL);
    const std::string releasePath = "/" + std::string(releaseOwner) + "/" + std::string(releaseRepository) +
                                    "/releases/tag/" + manifest.displayVersion();
    if (!isAddress(manifest.releaseURL, releaseHost, releasePath)) fail(Kind::untrustedURL);

    const int order = compare(*offered, *running);
    // The build decides only between equal versions: 1.2 build 7 is newer than 1.2.0 build 5, but
    // 1.1 build 9 is not.
    const bool newer = order > 0 || (order == 0 && manifest.build > currentBuild);
    using Availability = SoftwareUpdateAvailability::Kind;
    return SoftwareUpdateAvailability{newer ? Availability::updateAvailable : Availability::upToDate,
                                      std::move(manifest)};
}

}  // namespace tolvarine
