/*
 * Converts a hook's context to and from a JSON object. Both directions spell out the same six
 * keys, so a renamed key must change in both functions.
 */
#include "governance/HookContext.hpp"

namespace tolvarine {

void to_json(Json& out, const HookContext& context) {
    out = Json::object();
    out["event"] = context.event;
    json::setOptional(out, "role", context.role);
    json::setOptional(out, "toolPolicy", context.toolPolicy);
    out["touchedPaths"] = json::encode(context.touchedPaths);
    json::setOptional(out, "command", context.command);
    out["remoteResourceRequested"] = context.remoteResourceRequested;
}

// Role, tool policy and command are read as optional; the event, touched paths and remote flag are
// required, even when the path list is empty.
void from_json(const Json& in, HookContext& context) {
    context.event = json::required<HookEventName>(in, "event");
    context.role = json::optional<AgentRole>(in, "role");
    context.toolPolicy = json::optional<ModelToolPolicy>(in, "toolPolicy");
    context.touchedPaths = json::required<std::vector<std::string>>(in, "touchedPaths");
    context.command = json::optional<std::vector<std::string>>(in, "command");
    context.remoteResourceRequested = json::required<bool>(in, "remoteResourceRequested");
}

}  // namespace tolvarine
