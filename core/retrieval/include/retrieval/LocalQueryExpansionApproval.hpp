// The user's one-time consent to widen one task's query plan through one loopback model, bound to the
// plan's prompt, the endpoint, the model and the project policy in force when it was given.
#pragma once

#include "foundation/Uuid.hpp"
#include "retrieval/RAGQueryPlan.hpp"

#include <string>
#include <string_view>

namespace tolvarine {

/// Held in memory only. There is no expiry: the approval is spent when a client consumes its nonce.
struct LocalQueryExpansionApproval {
    Uuid taskID;
    /// The `promptFingerprint` of the plan to be widened.
    std::string promptFingerprint;
    /// The endpoint URL exactly as the client holds it.
    std::string endpoint;
    std::string model;
    /// The project policy's hash when the user approved.
    std::string policyHash;
    /// Made fresh for each approval; a client takes each nonce once.
    Uuid nonce;

    /// True when every field but the nonce matches; texts are compared exactly.
    bool isValid(const Uuid& forTaskID, const RAGQueryPlan& plan, std::string_view forEndpoint,
                 std::string_view forModel, std::string_view forPolicyHash) const;

    friend bool operator==(const LocalQueryExpansionApproval&, const LocalQueryExpansionApproval&) = default;
};

}  // namespace tolvarine
