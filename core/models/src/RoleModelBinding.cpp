/*
 * Normalises a role's target id when a binding is made, and carries bindings to and from JSON.
 * Only the factory trims; the reader keeps the target id as stored.
 */
#include "models/RoleModelBinding.hpp"

#include "foundation/Text.hpp"

#include <utility>

namespace tolvarine {

RoleModelBinding RoleModelBinding::make(Uuid id, AgentRole role, std::optional<std::string> targetID, Date updatedAt) {
    if (targetID) {
        // " x " is kept as "x", while an id of blanks only becomes absent, so a made binding never
        // holds an empty target id.
        targetID = trimmed(*targetID);
        if (targetID->empty()) targetID.reset();
    }
    return RoleModelBinding{id, role, std::move(targetID), updatedAt};
}

void to_json(Json& out, const RoleModelBinding& binding) {
    out = Json::object();
    out["id"] = json::encode(binding.id);
    out["role"] = json::encode(binding.role);
    json::setOptional(out, "targetID", binding.targetID);
    out["updatedAt"] = json::encode(binding.updatedAt);
}

void from_json(const Json& in, RoleModelBinding& binding) {
    json::requireObject(in);
    binding.id = json::required<Uuid>(in, "id");
    binding.role = json::required<AgentRole>(in, "role");
    binding.targetID = json::optional<std::string>(in, "targetID");
    binding.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
