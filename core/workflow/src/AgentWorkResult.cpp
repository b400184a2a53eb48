/*
 * Converts one agent's result to a JSON object and back. Both functions name the same ten keys, so
 * a key changed in one must change in the other, or written results no longer read back.
 */
#include "workflow/AgentWorkResult.hpp"

namespace tolvarine {

void to_json(Json& out, const AgentWorkResult& result) {
    out = Json::object();
    out["id"] = json::encode(result.id);
    out["itemID"] = json::encode(result.itemID);
    out["role"] = json::encode(result.role);
    out["state"] = json::encode(result.state);
    out["summary"] = result.summary;
    // A result may have no slice title and no command, so both go through the optional helper here
    // and are read with its counterpart.
    json::setOptional(out, "sliceTitle", result.sliceTitle);
    json::setOptional(out, "command", result.command);
    out["residualRisks"] = json::encode(result.residualRisks);
    out["startedAt"] = json::encode(result.startedAt);
    out["completedAt"] = json::encode(result.completedAt);
}

// Fields are assigned one after another, so a document that fails at a later key leaves the
// earlier fields already overwritten.
void from_json(const Json& in, AgentWorkResult& result) {
    result.id = json::required<Uuid>(in, "id");
    result.itemID = json::required<Uuid>(in, "itemID");
    result.role = json::required<AgentRole>(in, "role");
    result.state = json::required<AgentWorkState>(in, "state");
    result.summary = json::required<std::string>(in, "summary");
    result.sliceTitle = json::optional<std::string>(in, "sliceTitle");
    result.command = json::optional<CommandEvidence>(in, "command");
    result.residualRisks = json::required<std::vector<std::string>>(in, "residualRisks");
    result.startedAt = json::required<Date>(in, "startedAt");
    result.completedAt = json::required<Date>(in, "completedAt");
}

}  // namespace tolvarine
