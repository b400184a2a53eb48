/*
 * Converts a hook decision to and from a JSON object with its ID, action and reason, all three of
 * which are required when reading.
 */
#include "governance/HookDecision.hpp"

namespace tolvarine {

void to_json(Json& out, const HookDecision& decision) {
    out = Json::object();
    out["id"] = decision.id;
    out["action"] = decision.action;
    out["reason"] = decision.reason;
}

void from_json(const Json& in, HookDecision& decision) {
    decision.id = json::required<Uuid>(in, "id");
    decision.action = json::required<HookAction>(in, "action");
    decision.reason = json::required<std::string>(in, "reason");
}

}  // namespace tolvarine
