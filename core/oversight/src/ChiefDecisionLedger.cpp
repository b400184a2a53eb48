/*
 * Answers two counting questions about a decision ledger and converts the ledger, with its nested
 * decisions and gates, to and from JSON. The counts are worked out from the lists on each call, so
 * there is no stored total to keep in step.
 */
#include "oversight/ChiefDecisionLedger.hpp"

#include <algorithm>

namespace tolvarine {

// Gates that are blocked or not required are left out, so a gate that is permanently blocked does
// not show up as waiting for approval.
std::size_t ChiefDecisionLedger::pendingApprovalCount() const {
    return static_cast<std::size_t>(std::count_if(approvalGates.begin(), approvalGates.end(), [](const auto& gate) {
        return gate.state == ChiefApprovalGateState::pending;
    }));
}

std::size_t ChiefDecisionLedger::needsAttentionCount() const {
    return static_cast<std::size_t>(std::count_if(decisions.begin(), decisions.end(), [](const auto& decision) {
        return decision.state == ChiefDecisionState::needsAttention;
    }));
}

void to_json(Json& out, const ChiefDecisionLedger& ledger) {
    out = Json::object();
    out["id"] = ledger.id;
    out["taskID"] = ledger.taskID;
    out["briefID"] = ledger.briefID;
    // The plan is the one link that may be unset, since a ledger can be built before a plan
    // exists.
    json::setOptional(out, "planID", ledger.planID);
    out["decisions"] = json::encode(ledger.decisions);
    out["approvalGates"] = json::encode(ledger.approvalGates);
    out["residualRisks"] = json::encode(ledger.residualRisks);
    out["createdAt"] = ledger.createdAt;
}

void from_json(const Json& in, ChiefDecisionLedger& ledger) {
    ledger.id = json::required<Uuid>(in, "id");
    ledger.taskID = json::required<Uuid>(in, "taskID");
    ledger.briefID = json::required<Uuid>(in, "briefID");
    ledger.planID = json::optional<Uuid>(in, "planID");
    ledger.decisions = json::required<std::vector<ChiefDecision>>(in, "decisions");
    ledger.approvalGates = json::required<std::vector<ChiefApprovalGate>>(in, "approvalGates");
    ledger.residualRisks = json::required<std::vector<std::string>>(in, "residualRisks");
    ledger.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
