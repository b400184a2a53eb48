// The GitHub repository of a project's origin remote: host, owner and name.
#pragma once

#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

struct GitHubRepositoryIdentity {
    /// The GitHub host in lower case.
    std::string host;
    /// As written in the remote.
    std::string owner;
    /// As written in the remote, without a trailing ".git".
    std::string name;

    /// The identity with its host lower-cased.
    static GitHubRepositoryIdentity make(std::string_view host, std::string owner, std::string name);

    /// Owner, "/" and name: the repository argument of every gh command and of every intent.
    std::string slug() const { return owner + "/" + name; }

    friend bool operator==(const GitHubRepositoryIdentity&, const GitHubRepositoryIdentity&) = default;
};

void to_json(Json& out, const GitHubRepositoryIdentity& identity);
/// Every key is required; the texts are taken as stored.
void from_json(const Json& in, GitHubRepositoryIdentity& identity);

}  // namespace tolvarine
