// The strict check of an update manifest against the running product: size, form, trusted addresses,
// then the comparison of version and build.
#pragma once

#include "interface/SoftwareUpdateManifest.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct SoftwareUpdateAvailability {
    enum class Kind { updateAvailable, upToDate };

    Kind kind = Kind::upToDate;
    SoftwareUpdateManifest manifest;

    friend bool operator==(const SoftwareUpdateAvailability&, const SoftwareUpdateAvailability&) = default;
};

class SoftwareUpdatePolicyError : public std::runtime_error {
public:
    enum class Kind { responseTooLarge, invalidManifest, untrustedURL };

    explicit SoftwareUpdatePolicyError(Kind kind);

    Kind kind() const { return m_kind; }

    friend bool operator==(const SoftwareUpdatePolicyError& left, const SoftwareUpdatePolicyError& right) {
        return left.m_kind == right.m_kind;
    }

private:
    Kind m_kind;
};

struct SoftwareUpdatePolicy {
    SoftwareUpdatePolicy() = delete;

    /// Setting: the host that serves the manifest and the release archives. A placeholder under a
    /// reserved name until the product has a real one.
    static constexpr std::string_view updateHost = "updates.tolvarine.example";
    /// Setting: whether `updateHost` serves updates. The placeholder does not: this build has no update service, and
    /// a check says so at once without going online.
    static constexpr bool hasUpdateService = false;
    /// Setting: where the release notes live, "https://github.com/<owner>/<repository>/releases/tag/<v…>".
    static constexpr std::string_view releaseHost = "github.com";
    static constexpr std::string_view releaseOwner = "tolvarine";
    static constexpr std::string_view releaseRepository = "tolvarine";
    /// The archive of this platform, "Tolvarine-<version>-<releasePlatform>.tar.gz".
    static constexpr std::string_view releasePlatform =
#if defined(__aarch64__)
        "linux-aarch64";
#else
        "linux-x86_64";
#endif

    static constexpr std::size_t maximumManifestBytes = 65536;

    /// "https://" + updateHost + "/updates/latest.json".
    static const std::string& manifestURL();

    /// Checks, in order: the size; the JSON form; the manifest's version and `currentVersion` (one
    /// leading "v" dropped from each); a build above 0; `minimumSystemVersion` as it stands; a lowercase
    /// SHA-256 digest; the download address (https, the update host, the archive path of exactly this
    /// version); the release page (https, the release host, the tag "v…" of this version). Then an update
    /// is available when the version is higher, or equal with a higher build. Throws
    /// SoftwareUpdatePolicyError for the first check that fails.
    static SoftwareUpdateAvailability evaluate(std::string_view data, std::string_view currentVersion,
                                               std::int64_t currentBuild);

    /// The 2 to 4 decimal parts of a version text ("0.38", "07.1.0.2"), or nothing when it is not one
    /// (a sign, a space, an empty part, a part beyond 64 bits).
    static std::optional<std::vector<std::int64_t>> systemVersionComponents(std::string_view text);

    /// -1, 0 or 1; a missing part counts as 0, so 1.2 equals 1.2.0.
    static int compare(const std::vector<std::int64_t>& left, const std::vector<std::int64_t>& right);
};

}  // namespace tolvarine
