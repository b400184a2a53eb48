/*
 * Converts a recommended run action to and from a JSON object; both directions share the same four
 * key names, so a key renamed in one must be renamed in the other.
 */
#include "oversight/RunRecommendedAction.hpp"

namespace tolvarine {

void to_json(Json& out, const RunRecommendedAction& action) {
    // Discards whatever the caller's value held, so no stale keys survive.
    out = Json::object();
    out["kind"] = action.kind;
    out["title"] = action.title;
    out["detail"] = action.detail;
    out["isExecutable"] = action.isExecutable;
}

void from_json(const Json& in, RunRecommendedAction& action) {
    // Fields are assigned one by one, so a read that throws leaves the earlier ones already
    // overwritten.
    action.kind = json::required<RunRecommendedActionKind>(in, "kind");
    action.title = json::required<std::string>(in, "title");
    action.detail = json::required<std::string>(in, "detail");
    action.isExecutable = json::required<bool>(in, "isExecutable");
}

}  // namespace tolvarine
