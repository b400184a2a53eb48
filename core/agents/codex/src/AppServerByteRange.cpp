/*
 * Converts a byte range to and from a JSON object; decoding requires both ends and does not
 * compare them with each other.
 */
#include "codex/AppServerByteRange.hpp"

namespace tolvarine {

void to_json(Json& out, const AppServerByteRange& range) {
    out = Json::object();
    out["start"] = range.start;
    out["end"] = range.end;
}

void from_json(const Json& in, AppServerByteRange& range) {
    range.start = json::required<std::int64_t>(in, "start");
    range.end = json::required<std::int64_t>(in, "end");
}

}  // namespace tolvarine
