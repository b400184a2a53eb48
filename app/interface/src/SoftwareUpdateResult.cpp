#include "interface/SoftwareUpdateResult.hpp"

#include "foundation/TolvarineProductIdentity.hpp"
#include "interface/SoftwareUpdatePolicy.hpp"

#include <exception>

namespace tolvarine {

std::string SoftwareUpdateResult::id() const {
    if (kind == Kind::noUpdateService) return "no-update-service";
    if (kind == Kind::failed || !manifest) return "failed";
    const std::string prefix = kind == Kind::updateAvailable ? "available-" : "current-";
    return prefix + manifest->version + "-" + std::to_string(manifest->build);
}

SoftwareUpdateResult SoftwareUpdateCheck::run(CloudSyncHTTPTransport& transport, const std::string& manifestURL,
                                              double timeout, std::stop_token stopToken) {
    HTTPRequest request;
    request.method = "GET";
    request.url = manifestURL;
    request.headers = {{"Accept", "application/json"}};
    request.timeoutSeconds = timeout;
    // A longer manifest is refused anyway; the transfer stops as soon as it grows past the limit.
    request.responseSizeLimit = SoftwareUpdatePolicy::maximumManifestBytes;
    try {
        // The transport never follows a redirect, so the answer always comes from `manifestURL` itself,
        // and a redirect fails the status test.
        const auto response = transport.send(request, stopToken);
        if (response.statusCode != 200) return {};
        auto availability = SoftwareUpdatePolicy::evaluate(response.data, TolvarineProductIdentity::currentVersion,
                                                           TolvarineProductIdentity::currentBuild);
        const auto kind = availability.kind == SoftwareUpdateAvailability::Kind::updateAvailable
                              ? SoftwareUpdateResult::Kind::updateAvailable
                              : SoftwareUpdateResult::Kind::upToDate;
        return SoftwareUpdateResult{kind, std::move(availability.manifest)};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace tolvarine
