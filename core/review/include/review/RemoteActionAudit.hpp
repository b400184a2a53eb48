// One stored outcome of an approved remote action: what ran under which intent and policy, and how it
// ended.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "review/RemoteActionKind.hpp"

#include <cstddef>
#include <string>

namespace tolvarine {

struct RemoteActionAudit {
    static constexpr std::size_t outcomeLimit = 500;

    Uuid id{};
    Uuid taskID{};
    RemoteActionKind kind = RemoteActionKind::pushAndCreatePullRequest;
    std::string intentFingerprint;
    std::string policyHash;
    /// Redacted, at most 500 characters.
    std::string outcome;
    Date createdAt{};

    /// The audit with its outcome redacted, then cut to 500 characters.
    static RemoteActionAudit make(const Uuid& id, const Uuid& taskID, RemoteActionKind kind,
                                  std::string intentFingerprint, std::string policyHash, std::string_view outcome,
                                  Date createdAt);

    friend bool operator==(const RemoteActionAudit&, const RemoteActionAudit&) = default;
};

void to_json(Json& out, const RemoteActionAudit& audit);
/// Every key is required; the outcome is taken as stored.
void from_json(const Json& in, RemoteActionAudit& audit);

}  // namespace tolvarine
