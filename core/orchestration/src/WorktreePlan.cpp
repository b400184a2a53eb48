/*
 * Maps a worktree plan to and from a JSON object; both directions must keep the same six key names
 * for a plan to read back.
 */
#include "orchestration/WorktreePlan.hpp"

namespace tolvarine {

void to_json(Json& out, const WorktreePlan& plan) {
    out = Json::object();
    out["id"] = json::encode(plan.id);
    out["role"] = json::encode(plan.role);
    out["path"] = plan.path;
    out["branchName"] = plan.branchName;
    out["createCommand"] = json::encode(plan.createCommand);
    out["removeCommand"] = json::encode(plan.removeCommand);
}

void from_json(const Json& in, WorktreePlan& plan) {
    // Fields are filled one by one, so if a later key throws, `plan` keeps the values already
    // read.
    plan.id = json::required<Uuid>(in, "id");
    plan.role = json::required<AgentRole>(in, "role");
    plan.path = json::required<std::string>(in, "path");
    plan.branchName = json::required<std::string>(in, "branchName");
    plan.createCommand = json::required<std::vector<std::string>>(in, "createCommand");
    plan.removeCommand = json::required<std::vector<std::string>>(in, "removeCommand");
}

}  // namespace tolvarine
