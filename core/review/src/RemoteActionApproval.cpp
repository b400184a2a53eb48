/*
 * Ties an approval to the fingerprint of one intent and lets it be spent once: `consume` sets
 * `consumedAt`, and a second call throws.
 */
#include "review/RemoteActionApproval.hpp"

#include "review/GitHubPullRequestError.hpp"

namespace tolvarine {

RemoteActionApproval RemoteActionApproval::make(const Uuid& id, const RemoteActionIntent& intent, Date approvedAt) {
    return RemoteActionApproval{id, intent.fingerprint(), approvedAt, std::nullopt};
}

ConsumedRemoteActionApproval RemoteActionApproval::consume(const RemoteActionIntent& intent, Date time) {
    // Both checks come before the write, so a refused call leaves the approval as it was.
    if (consumedAt || intentFingerprint != intent.fingerprint()) throw GitHubPullRequestError::approvalMismatch();
    consumedAt = time;
    return ConsumedRemoteActionApproval{id, intentFingerprint, time};
}

}  // namespace tolvarine
