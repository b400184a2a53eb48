#include "sync/CloudSyncConfiguration.hpp"

#include "foundation/Text.hpp"
#include "foundation/Url.hpp"

namespace tolvarine {

namespace {

bool endpointIsAllowed(std::string_view baseURL) {
    const auto url = Url::parse(baseURL);
    if (!url) return false;
    const auto scheme = lowercased(url->scheme());
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    // The host as written: the parser turns "127.1" or "[0:0:0:0:0:0:0:1]" into one of these spellings.
    const auto host = lowercased(url->writtenHost());
    return isLoopbackHost(*url) && (host == "localhost" || host == "127.0.0.1" || host == "[::1]");
}

bool isProjectIDCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '.' || c == '_' || c == ':' ||
           c == '-';
}

}  // namespace

bool isValidCloudSyncProjectID(std::string_view projectID) {
    // Checked character by character rather than with an anchored pattern: "$" also matches before a
    // final line break, which would let "proj\n" through into a request header.
    if (projectID.empty() || projectID.size() > 64) return false;
    for (const char c : projectID) {
        if (!isProjectIDCharacter(c)) return false;
    }
    return true;
}

std::optional<std::string> CloudSyncConfiguration::validationIssue() const {
    if (!endpointIsAllowed(baseURL)) return std::string(endpointIssue);
    if (!isValidCloudSyncProjectID(projectID)) return std::string(projectIDIssue);
    if (secretReference.isNone()) return std::string(secretReferenceIssue);
    return std::nullopt;
}

}  // namespace tolvarine
