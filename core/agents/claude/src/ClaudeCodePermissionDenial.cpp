/*
 * Writes a refused tool request as JSON and reads it back under the same keys; the tool name is
 * required, while the request's ID and detail may be absent.
 */
#include "claude/ClaudeCodePermissionDenial.hpp"

namespace tolvarine {

void to_json(Json& out, const ClaudeCodePermissionDenial& denial) {
    out = Json::object();
    out["toolName"] = denial.toolName;
    json::setOptional(out, "toolUseID", denial.toolUseID);
    json::setOptional(out, "detail", denial.detail);
}

void from_json(const Json& in, ClaudeCodePermissionDenial& denial) {
    denial.toolName = json::required<std::string>(in, "toolName");
    denial.toolUseID = json::optional<std::string>(in, "toolUseID");
    denial.detail = json::optional<std::string>(in, "detail");
}

}  // namespace tolvarine
