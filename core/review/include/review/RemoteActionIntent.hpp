// What one remote action will do on GitHub: its kind, repository, branches, head commit, payload and
// policy, whose fingerprint a one-time approval is bound to.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "review/RemoteActionKind.hpp"

#include <string>

namespace tolvarine {

struct RemoteActionIntent {
    Uuid id{};
    RemoteActionKind kind = RemoteActionKind::pushAndCreatePullRequest;
    /// Owner, "/" and name; the host is not part of it.
    std::string repository;
    std::string headBranch;
    std::string baseBranch;
    /// The full commit id of the head.
    std::string headSHA;
    /// A digest of what will be sent.
    std::string payloadDigest;
    /// The project policy's hash when the intent was made.
    std::string policyHash;
    Date createdAt{};

    /// RemoteActionFingerprint of kind, repository, head and base branch, head commit, payload digest and
    /// policy hash, in that order; `id` and `createdAt` do not count. Computed on every call.
    std::string fingerprint() const;

    friend bool operator==(const RemoteActionIntent&, const RemoteActionIntent&) = default;
};

void to_json(Json& out, const RemoteActionIntent& intent);
/// Every key is required.
void from_json(const Json& in, RemoteActionIntent& intent);

}  // namespace tolvarine
