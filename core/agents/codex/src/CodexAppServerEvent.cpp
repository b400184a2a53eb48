/*
 * Converts a runner event to and from JSON. Kind, text, the authoritative flag and the creation
 * time are required on reading; the rest depends on the kind of event and may be missing. The
 * usage, cost and tool call nest through the conversions of their own types.
 */
#include "codex/CodexAppServerEvent.hpp"

namespace tolvarine {

void to_json(Json& out, const CodexAppServerEvent& event) {
    out = Json::object();
    out["kind"] = event.kind;
    // Written even when empty, as for kinds such as commandOutput that carry no text.
    out["text"] = event.text;
    json::setOptional(out, "identifier", event.identifier);
    json::setOptional(out, "tokenUsage", event.tokenUsage);
    json::setOptional(out, "cost", event.cost);
    json::setOptional(out, "toolCall", event.toolCall);
    json::setOptional(out, "itemType", event.itemType);
    out["authoritative"] = event.authoritative;
    out["createdAt"] = event.createdAt;
}

void from_json(const Json& in, CodexAppServerEvent& event) {
    event.kind = json::required<CodexAppServerEventKind>(in, "kind");
    event.text = json::required<std::string>(in, "text");
    event.identifier = json::optional<std::string>(in, "identifier");
    event.tokenUsage = json::optional<TokenUsage>(in, "tokenUsage");
    event.cost = json::optional<CostObservation>(in, "cost");
    event.toolCall = json::optional<ToolCallRecord>(in, "toolCall");
    event.itemType = json::optional<std::string>(in, "itemType");
    event.authoritative = json::required<bool>(in, "authoritative");
    event.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
