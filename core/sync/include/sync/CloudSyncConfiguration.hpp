// The cloud record service a project syncs to and the credential that signs its requests, with the one
// rule that decides whether it may be used.
#pragma once

#include "foundation/SecretReference.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct CloudSyncConfiguration {
    /// The service's root URL as text; request paths are appended to it.
    std::string baseURL;
    /// The project's identity at the service, sent with every request.
    std::string projectID;
    /// Where the signing secret lives; the secret itself is resolved only when a sync runs.
    SecretReference secretReference;

    /// Nothing when the configuration may be used, else the English message of the first failed check:
    /// the endpoint (https, or http to exactly localhost, 127.0.0.1 or [::1]), then the project id (the
    /// whole text, 1 to 64 of A-Z a-z 0-9 . _ : -, nothing trimmed, so a trailing line break is refused),
    /// then the secret reference (anything but `none`).
    std::optional<std::string> validationIssue() const;

    static constexpr const char* endpointIssue =
        "Cloud sync endpoint must use HTTPS, except for local development hosts.";
    static constexpr const char* projectIDIssue =
        "Project ID must use 1-64 letters, numbers, dots, underscores, colons, or hyphens.";
    static constexpr const char* secretReferenceIssue = "Cloud sync needs a Keychain or environment secret reference.";

    friend bool operator==(const CloudSyncConfiguration&, const CloudSyncConfiguration&) = default;
};

/// True when the whole text is 1 to 64 characters, each an ASCII letter, a digit, ".", "_", ":" or "-".
bool isValidCloudSyncProjectID(std::string_view projectID);

}  // namespace tolvarine
