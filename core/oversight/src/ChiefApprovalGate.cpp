/*
 * Stores an approval gate as a JSON object with six keys and reads it back through required
 * lookups on the same six, so a field added to one function has to be added to the other as well.
 */
#include "oversight/ChiefApprovalGate.hpp"

namespace tolvarine {

void to_json(Json& out, const ChiefApprovalGate& gate) {
    out = Json::object();
    out["id"] = gate.id;
    out["title"] = gate.title;
    out["state"] = gate.state;
    out["reason"] = gate.reason;
    out["requiredEvidence"] = json::encode(gate.requiredEvidence);
    out["scope"] = json::encode(gate.scope);
}

void from_json(const Json& in, ChiefApprovalGate& gate) {
    gate.id = json::required<Uuid>(in, "id");
    gate.title = json::required<std::string>(in, "title");
    gate.state = json::required<ChiefApprovalGateState>(in, "state");
    gate.reason = json::required<std::string>(in, "reason");
    gate.requiredEvidence = json::required<std::vector<std::string>>(in, "requiredEvidence");
    gate.scope = json::required<std::vector<std::string>>(in, "scope");
}

}  // namespace tolvarine
