// The chief agent's record of one task: its decisions, the approval gates before risky work and the risks
// that remain. Built whole and never edited; a rebuild makes a new ledger.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "oversight/ChiefApprovalGate.hpp"
#include "oversight/ChiefDecision.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ChiefDecisionLedger {
    Uuid id;
    Uuid taskID;
    /// The chief brief the ledger was built from.
    Uuid briefID;
    /// The coding plan used, when there was one.
    std::optional<Uuid> planID;
    std::vector<ChiefDecision> decisions;
    std::vector<ChiefApprovalGate> approvalGates;
    std::vector<std::string> residualRisks;
    Date createdAt;

    /// Gates whose state is `pending`; a blocked gate is not pending.
    std::size_t pendingApprovalCount() const;
    /// Decisions whose state is `needsAttention`.
    std::size_t needsAttentionCount() const;

    friend bool operator==(const ChiefDecisionLedger&, const ChiefDecisionLedger&) = default;
};

/// `planID` is written only when present and reads as absent when missing or null; every other key is
/// required, and one undecodable decision or gate fails the whole ledger.
void to_json(Json& out, const ChiefDecisionLedger& ledger);
void from_json(const Json& in, ChiefDecisionLedger& ledger);

}  // namespace tolvarine
