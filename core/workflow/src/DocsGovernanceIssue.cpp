/*
 * Converts a documentation issue to a JSON object and back; both its path and its message are
 * required when reading.
 */
#include "workflow/DocsGovernanceIssue.hpp"

namespace tolvarine {

void to_json(Json& out, const DocsGovernanceIssue& issue) {
    out = Json::object();
    out["path"] = issue.path;
    out["message"] = issue.message;
}

void from_json(const Json& in, DocsGovernanceIssue& issue) {
    issue.path = json::required<std::string>(in, "path");
    issue.message = json::required<std::string>(in, "message");
}

}  // namespace tolvarine
