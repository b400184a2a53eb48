// Task check definitions and results: construction and JSON forms.
#include "planning/TaskCheckResult.hpp"

#include "PlanningLists.hpp"

#include "foundation/Text.hpp"

#include <utility>

namespace tolvarine {

// The required flag is not part of the id, so two definitions with the same category and trigger
// share one even if only one of them is required.
std::string TaskCheckDefinition::id() const {
    return enumString(category) + ":" + enumString(trigger);
}

// Cuts the reason code and each evidence fingerprint, and returns the rest of the copy unchanged.
// The number of fingerprints is not limited, and none is dropped for being blank or repeated.
TaskCheckResult TaskCheckResult::make(TaskCheckResult fields) {
    fields.reasonCode = graphemePrefix(fields.reasonCode, reasonCodeLimit);
    fields.evidenceFingerprints = planning_detail::cutEach(std::move(fields.evidenceFingerprints), fingerprintLimit);
    return fields;
}

// Writes the two parts of the id separately and leaves out the id itself, which can be rebuilt
// from them.
void to_json(Json& out, const TaskCheckDefinition& definition) {
    out = Json::object();
    out["category"] = json::encode(definition.category);
    out["trigger"] = json::encode(definition.trigger);
    out["required"] = definition.required;
}

void from_json(const Json& in, TaskCheckDefinition& definition) {
    json::requireObject(in);
    definition.category = json::required<TaskCheckCategory>(in, "category");
    definition.trigger = json::required<TaskCheckTrigger>(in, "trigger");
    definition.required = json::required<bool>(in, "required");
}

void to_json(Json& out, const TaskCheckResult& result) {
    out = Json::object();
    out["id"] = json::encode(result.id);
    out["taskID"] = json::encode(result.taskID);
    out["planRevisionID"] = json::encode(result.planRevisionID);
    // Nested as its own value under one key, so the result carries the required flag along with
    // category and trigger.
    out["definition"] = json::encode(result.definition);
    out["status"] = json::encode(result.status);
    out["reasonCode"] = result.reasonCode;
    out["evidenceFingerprints"] = json::encode(result.evidenceFingerprints);
    out["checkedAt"] = json::encode(result.checkedAt);
}

// Fills the result field by field without calling make, so texts longer than the limits are kept
// as read. Fields are assigned in turn, so if a read throws, those before it have already been
// overwritten.
void from_json(const Json& in, TaskCheckResult& result) {
    json::requireObject(in);
    result.id = json::required<Uuid>(in, "id");
    result.taskID = json::required<Uuid>(in, "taskID");
    result.planRevisionID = json::required<Uuid>(in, "planRevisionID");
    result.definition = json::required<TaskCheckDefinition>(in, "definition");
    result.status = json::required<RunAssertionStatus>(in, "status");
    result.reasonCode = json::required<std::string>(in, "reasonCode");
    result.evidenceFingerprints = json::required<std::vector<std::string>>(in, "evidenceFingerprints");
    result.checkedAt = json::required<Date>(in, "checkedAt");
}

}  // namespace tolvarine
