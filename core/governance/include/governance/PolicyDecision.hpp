// The policy engine's verdict on one action, with the reason and what it was decided under.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/PolicyEffect.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct PolicyDecision {
    static constexpr std::size_t explanationLength = 1000;

    Uuid id;
    PolicyEffect effect = PolicyEffect::deny;
    /// Redacted, at most 1,000 characters.
    std::string explanation;
    std::vector<std::string> matchedRuleIDs;
    std::string policyHash;
    std::string decisionFingerprint;
    bool hardBoundary = false;
    Date createdAt;

    /// Redacts the explanation and cuts it to its first 1,000 characters.
    static PolicyDecision make(Uuid id, PolicyEffect effect, std::string_view explanation,
                               std::vector<std::string> matchedRuleIDs, std::string policyHash,
                               std::string decisionFingerprint, bool hardBoundary, Date createdAt);

    friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const PolicyDecision& decision);
void from_json(const Json& in, PolicyDecision& decision);

}  // namespace tolvarine
