// The normalised pull request of one task: what was pushed, where, and where the pull request stands.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "review/GitHubRepositoryIdentity.hpp"
#include "review/PullRequestLifecycleState.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct PullRequestRecord {
    /// Fresh for every creation attempt.
    Uuid id{};
    Uuid taskID{};
    GitHubRepositoryIdentity repository;
    /// Absent until the pull request was read back.
    std::optional<std::int64_t> number;
    /// As gh reported it; absent until read back.
    std::optional<std::string> url;
    std::string headBranch;
    std::string baseBranch;
    /// The commit that was approved and pushed.
    std::string headSHA;
    PullRequestLifecycleState state = PullRequestLifecycleState::localPreview;
    std::optional<Date> lastCommentSyncAt;
    std::optional<Date> lastChecksRefreshAt;
    Date createdAt{};
    Date updatedAt{};

    /// Whether both name one pull request: its repository and number, which every push to it shares
    /// although each creation attempt is a record of its own. Never without a number.
    bool isSamePullRequest(const PullRequestRecord& other) const {
        return number && other.number == number && other.repository == repository;
    }

    friend bool operator==(const PullRequestRecord&, const PullRequestRecord&) = default;
};

void to_json(Json& out, const PullRequestRecord& record);
/// `number`, `url` and the two times may be missing; every other key is required.
void from_json(const Json& in, PullRequestRecord& record);

}  // namespace tolvarine
