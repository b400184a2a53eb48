/*
 * Stores the patch of one file as JSON and reads it back, its lines converted by the functions of
 * DiffPatchLine.
 */
#include "review/DiffFilePatch.hpp"

namespace tolvarine {

void to_json(Json& out, const DiffFilePatch& patch) {
    out = Json::object();
    out["file"] = patch.file;
    out["lines"] = json::encode(patch.lines);
    out["truncated"] = patch.truncated;
    out["message"] = patch.message;
}

void from_json(const Json& in, DiffFilePatch& patch) {
    patch.file = json::required<std::string>(in, "file");
    patch.lines = json::required<std::vector<DiffPatchLine>>(in, "lines");
    // Required like the rest, since `to_json` writes it for complete patches too.
    patch.truncated = json::required<bool>(in, "truncated");
    patch.message = json::required<std::string>(in, "message");
}

}  // namespace tolvarine
