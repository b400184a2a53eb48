/*
 * Converts a turn plan to and from JSON under the same five keys in both directions.
 */
#include "codex/CodexAppServerTurnPlan.hpp"

namespace tolvarine {

void to_json(Json& out, const CodexAppServerTurnPlan& plan) {
    out = Json::object();
    out["id"] = plan.id;
    json::setOptional(out, "model", plan.model);
    out["cwd"] = plan.cwd;
    out["prompt"] = plan.prompt;
    out["messages"] = json::encode(plan.messages);
}

void from_json(const Json& in, CodexAppServerTurnPlan& plan) {
    plan.id = json::required<Uuid>(in, "id");
    // The one field that may be missing; the other four are required, so a plan without messages
    // still needs an empty list.
    plan.model = json::optional<std::string>(in, "model");
    plan.cwd = json::required<std::string>(in, "cwd");
    plan.prompt = json::required<std::string>(in, "prompt");
    plan.messages = json::required<std::vector<std::string>>(in, "messages");
}

}  // namespace tolvarine
