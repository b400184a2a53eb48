// The user's approval to run an implementation or release task on an incomplete retrieval, bound to
// this task, prompt, index, policy and context selection. Held in memory only; it has no stored form.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct DegradedContextApproval {
    Uuid taskID;
    /// The prompt fingerprint of the pack's query-plan summary.
    std::string queryFingerprint;
    std::string indexFingerprint;
    std::string policyHash;
    /// The approval binding of the pack's manifest, or "legacy" when the pack has none.
    std::string executionBindingFingerprint;
    Date issuedAt;
    /// Makes every approval a distinct value; takes part in no decision.
    Uuid nonce;

    /// Task, query, index and policy equal the approval's, and the execution binding is absent or equal.
    bool permits(const Uuid& taskID, const std::string& queryFingerprint, const std::string& indexFingerprint,
                 const std::string& policyHash, const std::optional<std::string>& executionBindingFingerprint) const;

    friend bool operator==(const DegradedContextApproval&, const DegradedContextApproval&) = default;
};

}  // namespace tolvarine
