// A failed or needs-attention run pinned so that a later run can be held to the same expectations: where it
// came from, the fingerprints of its prompt and failure, the policy in force, the gates and the assertions.
// It holds no prompt and no raw output.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "traces/RegressionAssertion.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct RegressionCase {
    Uuid id;
    Uuid taskID;
    /// The structured trace or execution run the case was made from.
    Uuid sourceTraceID;
    std::string promptFingerprint;
    std::string failureFingerprint;
    std::string policyHash;
    /// Each at most 200 characters.
    std::vector<std::string> gateNames;
    std::vector<RegressionAssertion> assertions;
    Date createdAt;

    /// Cuts each gate name (nothing is redacted); the creation time is kept to the whole second, the
    /// precision it is stored with. Every other field is stored as given.
    static RegressionCase make(Uuid id, Uuid taskID, Uuid sourceTraceID, std::string promptFingerprint,
                               std::string failureFingerprint, std::string policyHash,
                               const std::vector<std::string>& gateNames, std::vector<RegressionAssertion> assertions,
                               Date createdAt);

    /// Whether the case was made from the same prompt, surrounding white space aside.
    bool matches(std::string_view prompt) const;

    friend bool operator==(const RegressionCase&, const RegressionCase&) = default;
};

/// Every key is written and required; decoded values are taken as stored.
void to_json(Json& out, const RegressionCase& regressionCase);
void from_json(const Json& in, RegressionCase& regressionCase);

}  // namespace tolvarine
