/*
 * Gives a plan finding its text id and converts it to and from a JSON object with the same three
 * keys.
 */
#include "planning/PlanValidationIssue.hpp"

namespace tolvarine {

// The taskIDs take no part, so findings of equal kind and detail share an id even when they name
// different tasks.
std::string PlanValidationIssue::id() const {
    return enumString(kind) + ":" + detail;
}

void to_json(Json& out, const PlanValidationIssue& issue) {
    out = Json::object();
    out["kind"] = json::encode(issue.kind);
    out["detail"] = issue.detail;
    out["taskIDs"] = json::encode(issue.taskIDs);
}

void from_json(const Json& in, PlanValidationIssue& issue) {
    json::requireObject(in);
    issue.kind = json::required<PlanValidationIssueKind>(in, "kind");
    issue.detail = json::required<std::string>(in, "detail");
    issue.taskIDs = json::required<std::vector<Uuid>>(in, "taskIDs");
}

}  // namespace tolvarine
