/*
 * Converts a RunAttentionItem to JSON and back, with the priority stored as an integer and checked
 * on the way in.
 */
#include "oversight/RunAttentionItem.hpp"

namespace tolvarine {

void to_json(Json& out, const RunAttentionItem& item) {
    out = Json::object();
    out["id"] = item.id;
    out["kind"] = item.kind;
    out["priority"] = static_cast<int>(item.priority);
    out["title"] = item.title;
    out["detail"] = item.detail;
    out["evidence"] = json::encode(item.evidence);
}

void from_json(const Json& in, RunAttentionItem& item) {
    item.id = json::required<std::string>(in, "id");
    item.kind = json::required<RunAttentionKind>(in, "kind");
    // The integer is looked up, not cast, so a number that matches no priority is refused instead
    // of becoming an invalid enumerator. When that throws, id and kind have already been
    // overwritten.
    const auto priority = runAttentionPriority(json::required<std::int64_t>(in, "priority"));
    if (!priority) throw JsonDecodeError("priority", "unknown RunAttentionPriority");
    item.priority = *priority;
    item.title = json::required<std::string>(in, "title");
    item.detail = json::required<std::string>(in, "detail");
    item.evidence = json::required<std::vector<std::string>>(in, "evidence");
}

}  // namespace tolvarine
