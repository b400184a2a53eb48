// What one review-comment synchronisation returned: the record marked as synchronised, the merged remote
// comments, and the local comments that were held back and those that were published.
#pragma once

#include "review/PullRequestRecord.hpp"
#include "review/RemoteReviewComment.hpp"

#include <vector>

namespace tolvarine {

struct PullRequestCommentSyncResult {
    PullRequestRecord record;
    /// One per content fingerprint, oldest first.
    std::vector<RemoteReviewComment> comments;
    /// Open comments not published because their anchor is stale, legacy or unavailable, in the order given.
    std::vector<Uuid> blockedLocalCommentIDs;
    /// Open comments published by this synchronisation, in the order given; a comment published before is
    /// not among them.
    std::vector<Uuid> publishedLocalCommentIDs;

    friend bool operator==(const PullRequestCommentSyncResult&, const PullRequestCommentSyncResult&) = default;
};

}  // namespace tolvarine
