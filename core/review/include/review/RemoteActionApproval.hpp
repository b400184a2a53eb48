// A one-time approval of a remote action, bound to the fingerprint of the intent the user saw and
// consumed at most once.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"
#include "review/ConsumedRemoteActionApproval.hpp"
#include "review/RemoteActionIntent.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct RemoteActionApproval {
    Uuid id{};
    std::string intentFingerprint;
    Date approvedAt{};
    /// Absent until the approval is consumed; set once.
    std::optional<Date> consumedAt;

    /// An unconsumed approval of `intent`.
    static RemoteActionApproval make(const Uuid& id, const RemoteActionIntent& intent, Date approvedAt);

    /// Consumes the approval for `intent`. Throws GitHubPullRequestError::approvalMismatch, leaving the
    /// approval as it was, when it was consumed before or `intent` has another fingerprint. An approval
    /// does not expire with time.
    ConsumedRemoteActionApproval consume(const RemoteActionIntent& intent, Date time);

    friend bool operator==(const RemoteActionApproval&, const RemoteActionApproval&) = default;
};

}  // namespace tolvarine
