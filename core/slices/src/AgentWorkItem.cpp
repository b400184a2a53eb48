/*
 * Turns a work item into a JSON object and back, both directions using the same key names, so a
 * key changed in one must change in the other.
 */
#include "slices/AgentWorkItem.hpp"

namespace tolvarine {

void to_json(Json& out, const AgentWorkItem& item) {
    out = Json::object();
    out["id"] = json::encode(item.id);
    out["role"] = json::encode(item.role);
    out["prompt"] = item.prompt;
    out["route"] = json::encode(item.route);
    json::setOptional(out, "modelBinding", item.modelBinding);
    json::setOptional(out, "isolatedWorktreePath", item.isolatedWorktreePath);
}

// Assigns member by member, so a read that throws part-way leaves the earlier members replaced.
void from_json(const Json& in, AgentWorkItem& item) {
    item.id = json::required<Uuid>(in, "id");
    item.role = json::required<AgentRole>(in, "role");
    item.prompt = json::required<std::string>(in, "prompt");
    item.route = json::required<ModelRoute>(in, "route");
    item.modelBinding = json::optional<ResolvedModelBinding>(in, "modelBinding");
    item.isolatedWorktreePath = json::optional<std::string>(in, "isolatedWorktreePath");
}

}  // namespace tolvarine
