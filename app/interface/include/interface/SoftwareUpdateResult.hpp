// The outcome of one update check as the interface shows it, and the check itself: one GET of the
// manifest, then the policy's verdict. Every failure is the one `failed` outcome; its reason is not kept.
#pragma once

#include "foundation/CloudSyncHTTPTransport.hpp"
#include "interface/SoftwareUpdateManifest.hpp"

#include <optional>
#include <stop_token>
#include <string>

namespace tolvarine {

struct SoftwareUpdateResult {
    /// `noUpdateService`: the build has no update service to ask (SoftwareUpdatePolicy::hasUpdateService).
    enum class Kind { updateAvailable, upToDate, failed, noUpdateService };

    Kind kind = Kind::failed;
    /// Present for `updateAvailable` and `upToDate`.
    std::optional<SoftwareUpdateManifest> manifest;

    /// "available-<version>-<build>", "current-<version>-<build>", "failed" or "no-update-service".
    std::string id() const;

    friend bool operator==(const SoftwareUpdateResult&, const SoftwareUpdateResult&) = default;
};

struct SoftwareUpdateCheck {
    SoftwareUpdateCheck() = delete;

    /// The whole exchange may take this long; a slower answer is a failure.
    static constexpr double timeoutSeconds = 20;

    /// GETs `manifestURL` with "Accept: application/json" (no redirect followed, at most the manifest size
    /// limit read), requires status 200 exactly, and evaluates the body against the running product.
    /// Never throws: a transfer error, a stop request, any other status or a manifest the policy refuses
    /// is `failed`.
    static SoftwareUpdateResult run(CloudSyncHTTPTransport& transport, const std::string& manifestURL, double timeout,
                                    std::stop_token stopToken);
};

}  // namespace tolvarine
