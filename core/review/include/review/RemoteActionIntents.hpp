// The intents of the two actions on an existing pull request (comment synchronisation and check
// refresh), built from the recorded pull request when the user approves, and the digests of their
// payloads.
#pragma once

#include "review/DiffReviewComment.hpp"
#include "review/PullRequestRecord.hpp"
#include "review/RemoteActionIntent.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvarine {

struct RemoteActionIntents {
    RemoteActionIntents() = delete;

    /// PromptPrivacy's fingerprint of one line per comment, sorted by the comment's id text, each
    /// "id:file:side:line:message" (the line empty for a comment without one), joined by "|". Nothing is
    /// escaped. The caller passes the comments that are to be synchronised (the open ones of the task).
    static std::string commentPayloadDigest(const std::vector<DiffReviewComment>& comments);

    /// PromptPrivacy's fingerprint of "checks:" and the number in decimal.
    static std::string checksPayloadDigest(std::int64_t number);

    /// The synchronisation intent of `record` over `openComments`. A record without a number gives an
    /// intent that the adapter refuses as unavailable.
    static RemoteActionIntent commentSynchronization(const PullRequestRecord& record,
                                                     const std::vector<DiffReviewComment>& openComments,
                                                     std::string policyHash, const Uuid& id, Date createdAt);

    /// The check refresh intent of `record`.
    static RemoteActionIntent checkRefresh(const PullRequestRecord& record, std::string policyHash, const Uuid& id,
                                           Date createdAt);
};

}  // namespace tolvarine
