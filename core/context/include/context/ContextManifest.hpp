// The auditable, text-free summary of the context collected for one task: its budget plan, one
// reference per evidence item, the derived memory references, and the fingerprints of everything that
// shaped the context. Approvals and model-call checks are bound to its fingerprints.
#pragma once

#include "context/ContextBudgetPlan.hpp"
#include "context/ContextEvidence.hpp"
#include "context/ContextEvidenceReference.hpp"
#include "context/ContextManifestState.hpp"
#include "context/MemoryReference.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct ContextManifest {
    Uuid id;
    Uuid taskID;
    ContextBudgetPlan budget;
    std::vector<ContextEvidenceReference> evidence;
    std::vector<MemoryReference> memory;
    std::string queryFingerprint;
    std::string indexFingerprint;
    std::string policyHash;
    std::string memoryFingerprint;
    std::string toolCatalogFingerprint;
    std::string sandboxFingerprint;
    ContextManifestState state = ContextManifestState::assembled;
    Date assembledAt;

    /// Stores the values and derives `memory` (one advisory reference per selected local-memory
    /// reference, in evidence order) and `memoryFingerprint`. The policy hash, tool-catalog and sandbox
    /// fingerprints are the caller's current values. Never fails.
    static ContextManifest make(Uuid id, Uuid taskID, ContextBudgetPlan budget,
                                std::vector<ContextEvidenceReference> evidence, std::string queryFingerprint,
                                std::string indexFingerprint, std::string policyHash,
                                std::string toolCatalogFingerprint, std::string sandboxFingerprint,
                                ContextManifestState state, Date assembledAt);

    /// The manifest of a freshly collected context: a new id, one reference per evidence item in the
    /// given order with the disposition `selected` and the reason "ranked" (blocked items become
    /// `excludedSensitive`), and the state `assembled`.
    static ContextManifest forCollectedEvidence(Uuid taskID, ContextBudgetPlan budget,
                                                const std::vector<ContextEvidence>& evidence,
                                                std::string queryFingerprint, std::string indexFingerprint,
                                                std::string policyHash, std::string toolCatalogFingerprint,
                                                std::string sandboxFingerprint, Date assembledAt);

    /// Fingerprint of the sorted lines "<ID>:<content fingerprint>:<disposition>"; independent of the
    /// evidence order.
    std::string contextFingerprint() const;

    /// Composite fingerprint of task id, query, index, policy, context (computed afresh), memory, tool
    /// catalog and sandbox; the manifest's id, budget, state and time do not enter it.
    std::string approvalBindingFingerprint() const;

    /// True exactly when the budget is ready and the state is `assembled`.
    bool isUsableForModelCall() const;

    /// The agent compacted its context: the manifest no longer describes what the model holds.
    void markCompacted() { state = ContextManifestState::compacted; }

    friend bool operator==(const ContextManifest&, const ContextManifest&) = default;
};

void to_json(Json& out, const ContextManifest& manifest);
/// All thirteen keys are required; memory and its fingerprint are read back, not derived again.
void from_json(const Json& in, ContextManifest& manifest);

}  // namespace tolvarine
