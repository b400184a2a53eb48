/*
 * Stores one typed line of a diff as JSON and reads it back, its numbers on the two sides kept
 * apart.
 */
#include "review/DiffPatchLine.hpp"

namespace tolvarine {

void to_json(Json& out, const DiffPatchLine& line) {
    out = Json::object();
    out["id"] = json::encode(line.id);
    out["kind"] = json::encode(line.kind);
    // An added line has no old number and a removed line no new one, so either may be absent.
    json::setOptional(out, "oldLine", line.oldLine);
    json::setOptional(out, "newLine", line.newLine);
    out["text"] = line.text;
}

void from_json(const Json& in, DiffPatchLine& line) {
    line.id = json::required<Uuid>(in, "id");
    line.kind = json::required<DiffPatchLineKind>(in, "kind");
    line.oldLine = json::optional<std::int64_t>(in, "oldLine");
    line.newLine = json::optional<std::int64_t>(in, "newLine");
    line.text = json::required<std::string>(in, "text");
}

}  // namespace tolvarine
