/*
 * Writes a session event as JSON and reads it back under the same keys. Kind, text and creation
 * time are required; the measurements and the session ID are optional.
 */
#include "claude/ClaudeCodeSessionEvent.hpp"

namespace tolvarine {

void to_json(Json& out, const ClaudeCodeSessionEvent& event) {
    out = Json::object();
    out["kind"] = event.kind;
    out["text"] = event.text;
    json::setOptional(out, "sessionID", event.sessionID);
    json::setOptional(out, "totalCostUSD", event.totalCostUSD);
    json::setOptional(out, "durationMilliseconds", event.durationMilliseconds);
    json::setOptional(out, "tokenUsage", event.tokenUsage);
    // An empty list leaves the key out, so an event without refusals has no trace of them in its
    // stored form.
    if (!event.permissionDenials.empty()) out["permissionDenials"] = json::encode(event.permissionDenials);
    out["createdAt"] = event.createdAt;
}

void from_json(const Json& in, ClaudeCodeSessionEvent& event) {
    event.kind = json::required<ClaudeCodeSessionEventKind>(in, "kind");
    event.text = json::required<std::string>(in, "text");
    event.sessionID = json::optional<std::string>(in, "sessionID");
    event.totalCostUSD = json::optional<double>(in, "totalCostUSD");
    event.durationMilliseconds = json::optional<std::int64_t>(in, "durationMilliseconds");
    event.tokenUsage = json::optional<TokenUsage>(in, "tokenUsage");
    // The counterpart of the key left out above: a missing list reads as an empty one.
    event.permissionDenials = json::valueOr<std::vector<ClaudeCodePermissionDenial>>(in, "permissionDenials", {});
    event.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
