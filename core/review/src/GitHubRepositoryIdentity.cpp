/*
 * Builds the host, owner and name that identify a repository and converts them to and from JSON
 * under the same three keys.
 */
#include "review/GitHubRepositoryIdentity.hpp"

#include "foundation/Text.hpp"

namespace tolvarine {

// Only the host is lowercased, so "GitHub.com" becomes "github.com"; owner and name keep their
// case.
GitHubRepositoryIdentity GitHubRepositoryIdentity::make(std::string_view host, std::string owner, std::string name) {
    return GitHubRepositoryIdentity{lowercased(host), std::move(owner), std::move(name)};
}

void to_json(Json& out, const GitHubRepositoryIdentity& identity) {
    out = Json::object();
    out["host"] = identity.host;
    out["owner"] = identity.owner;
    out["name"] = identity.name;
}

void from_json(const Json& in, GitHubRepositoryIdentity& identity) {
    identity.host = json::required<std::string>(in, "host");
    identity.owner = json::required<std::string>(in, "owner");
    identity.name = json::required<std::string>(in, "name");
}

}  // namespace tolvarine
