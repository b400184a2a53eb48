// The local preview of a pull request: the repository, branches, head commit and commits it would carry,
// with a redacted title and body, from which the push-and-create intent is derived.
#pragma once

#include "foundation/Json.hpp"
#include "review/GitHubRepositoryIdentity.hpp"
#include "review/RemoteActionIntent.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvarine {

struct GitHubPullRequestPreflight {
    static constexpr std::size_t commitRangeLimit = 300;
    static constexpr std::size_t commitSummaryLineCount = 20;
    static constexpr std::size_t commitSummaryLineLimit = 500;
    static constexpr std::size_t titleLimit = 250;
    static constexpr std::size_t bodyLimit = 20'000;

    GitHubRepositoryIdentity repository;
    /// The origin remote's first line as git printed it, trimmed (not redacted).
    std::string remoteURL;
    std::string headBranch;
    std::string baseBranch;
    std::string headSHA;
    /// Base, "..", head commit; at most 300 characters.
    std::string commitRange;
    /// At most 20 lines of "abbreviated id, tab, subject", each redacted and at most 500 characters.
    std::vector<std::string> commitSummary;
    /// Redacted, at most 250 characters.
    std::string title;
    /// Redacted, at most 20,000 characters.
    std::string body;
    bool workingTreeClean = false;

    /// The preview with the bounds of commit range, summary, title and body applied (redaction first,
    /// then the cut; nothing trimmed, no marker added). The other fields stay as given.
    static GitHubPullRequestPreflight sanitized(GitHubPullRequestPreflight preview);

    /// The push-and-create intent of this preview under `policyHash`, with a fresh id and the current
    /// time. Its payload digest covers title, body, commit range and every summary line in order.
    RemoteActionIntent intent(std::string policyHash) const;

    friend bool operator==(const GitHubPullRequestPreflight&, const GitHubPullRequestPreflight&) = default;
};

void to_json(Json& out, const GitHubPullRequestPreflight& preview);
/// Every key is required; the values are taken as stored.
void from_json(const Json& in, GitHubPullRequestPreflight& preview);

}  // namespace tolvarine
