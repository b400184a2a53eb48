// The JSON forms of a coding plan and its slices.
#include "planning/MultiAgentCodingPlan.hpp"

namespace tolvarine {

// The worktree path is the one key that depends on the value. The others are written for every
// slice, with lists encoded even when they are empty, since the reader requires them.
void to_json(Json& out, const CodingAgentSlice& slice) {
    out = Json::object();
    out["id"] = json::encode(slice.id);
    out["title"] = slice.title;
    out["role"] = json::encode(slice.role);
    out["kind"] = json::encode(slice.kind);
    out["prompt"] = slice.prompt;
    out["ownedPaths"] = json::encode(slice.ownedPaths);
    out["contextTitles"] = json::encode(slice.contextTitles);
    out["acceptance"] = json::encode(slice.acceptance);
    out["dependsOn"] = json::encode(slice.dependsOn);
    json::setOptional(out, "isolatedWorktreePath", slice.isolatedWorktreePath);
}

// Mirrors to_json key by key. A new field needs a line in both functions, and reading it as
// required would turn away slices stored before the field existed.
void from_json(const Json& in, CodingAgentSlice& slice) {
    json::requireObject(in);
    slice.id = json::required<Uuid>(in, "id");
    slice.title = json::required<std::string>(in, "title");
    slice.role = json::required<AgentRole>(in, "role");
    slice.kind = json::required<CodingSliceKind>(in, "kind");
    slice.prompt = json::required<std::string>(in, "prompt");
    slice.ownedPaths = json::required<std::vector<std::string>>(in, "ownedPaths");
    slice.contextTitles = json::required<std::vector<std::string>>(in, "contextTitles");
    slice.acceptance = json::required<std::vector<std::string>>(in, "acceptance");
    // Dependencies are read as plain strings, although a slice's own id is a Uuid, so nothing here
    // parses the entries as ids.
    slice.dependsOn = json::required<std::vector<std::string>>(in, "dependsOn");
    slice.isolatedWorktreePath = json::optional<std::string>(in, "isolatedWorktreePath");
}

// Strings and the bool are assigned directly, while ids, the count, lists and the date go through
// json::encode, which gives them the form json::required reads back.
void to_json(Json& out, const MultiAgentCodingPlan& plan) {
    out = Json::object();
    out["id"] = json::encode(plan.id);
    out["taskID"] = json::encode(plan.taskID);
    out["strategy"] = plan.strategy;
    out["maxParallelism"] = json::encode(plan.maxParallelism);
    out["requiresWorktreeIsolation"] = plan.requiresWorktreeIsolation;
    out["slices"] = json::encode(plan.slices);
    out["integrationChecklist"] = json::encode(plan.integrationChecklist);
    out["warnings"] = json::encode(plan.warnings);
    out["createdAt"] = json::encode(plan.createdAt);
}

// The whole plan is required: unlike a slice, it has no optional key.
void from_json(const Json& in, MultiAgentCodingPlan& plan) {
    json::requireObject(in);
    plan.id = json::required<Uuid>(in, "id");
    plan.taskID = json::required<Uuid>(in, "taskID");
    plan.strategy = json::required<std::string>(in, "strategy");
    // The count is taken as stored; no range is applied while reading.
    plan.maxParallelism = json::required<std::int64_t>(in, "maxParallelism");
    plan.requiresWorktreeIsolation = json::required<bool>(in, "requiresWorktreeIsolation");
    // Each slice is read through the from_json above, so the keys a slice requires are in effect
    // required of the plan as well.
    plan.slices = json::required<std::vector<CodingAgentSlice>>(in, "slices");
    plan.integrationChecklist = json::required<std::vector<std::string>>(in, "integrationChecklist");
    plan.warnings = json::required<std::vector<std::string>>(in, "warnings");
    plan.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
