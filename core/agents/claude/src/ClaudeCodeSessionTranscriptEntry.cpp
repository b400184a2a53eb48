/*
 * Writes one transcript entry as JSON and reads it back under the same keys. All four fields are
 * required on reading, so an entry that lacks one is not filled in with a default.
 */
#include "claude/ClaudeCodeSessionTranscriptEntry.hpp"

namespace tolvarine {

void to_json(Json& out, const ClaudeCodeSessionTranscriptEntry& entry) {
    out = Json::object();
    out["id"] = entry.id;
    out["kind"] = entry.kind;
    out["text"] = entry.text;
    out["createdAt"] = entry.createdAt;
}

void from_json(const Json& in, ClaudeCodeSessionTranscriptEntry& entry) {
    entry.id = json::required<Uuid>(in, "id");
    entry.kind = json::required<ClaudeCodeSessionTranscriptEntryKind>(in, "kind");
    entry.text = json::required<std::string>(in, "text");
    entry.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
