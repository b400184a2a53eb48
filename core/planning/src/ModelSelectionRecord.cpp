// The JSON forms of a model selection: the record, its assignment and its rejections.
#include "planning/ModelSelectionRecord.hpp"

namespace tolvarine {

// Both keys are written unconditionally, because from_json below reads both as required.
void to_json(Json& out, const ModelCandidateRejection& rejection) {
    out = Json::object();
    out["profileID"] = rejection.profileID;
    out["reason"] = rejection.reason;
}

// Reads back the two keys to_json writes. A key renamed in one function has to be renamed in the
// other, or a stored rejection no longer reads.
void from_json(const Json& in, ModelCandidateRejection& rejection) {
    json::requireObject(in);
    rejection.profileID = json::required<std::string>(in, "profileID");
    rejection.reason = json::required<std::string>(in, "reason");
}

void to_json(Json& out, const ModelAssignment& assignment) {
    out = Json::object();
    out["id"] = json::encode(assignment.id);
    out["planRevisionID"] = json::encode(assignment.planRevisionID);
    out["taskID"] = json::encode(assignment.taskID);
    // The two setOptional calls pair with the json::optional reads in from_json. An assignment can
    // exist without a chosen profile or target, so neither key may be treated as required on one
    // side only.
    json::setOptional(out, "primaryProfileID", assignment.primaryProfileID);
    json::setOptional(out, "selectedTargetID", assignment.selectedTargetID);
    out["automaticFallbackProfileIDs"] = json::encode(assignment.automaticFallbackProfileIDs);
    out["state"] = json::encode(assignment.state);
    out["bindingFingerprint"] = assignment.bindingFingerprint;
    out["selectedAt"] = json::encode(assignment.selectedAt);
}

// Fields are assigned one by one into the caller's object, so if a read throws partway, the fields
// before it already hold new values.
void from_json(const Json& in, ModelAssignment& assignment) {
    json::requireObject(in);
    assignment.id = json::required<Uuid>(in, "id");
    assignment.planRevisionID = json::required<Uuid>(in, "planRevisionID");
    assignment.taskID = json::required<Uuid>(in, "taskID");
    assignment.primaryProfileID = json::optional<std::string>(in, "primaryProfileID");
    assignment.selectedTargetID = json::optional<std::string>(in, "selectedTargetID");
    assignment.automaticFallbackProfileIDs =
        json::required<std::vector<std::string>>(in, "automaticFallbackProfileIDs");
    assignment.state = json::required<ModelAssignmentState>(in, "state");
    assignment.bindingFingerprint = json::required<std::string>(in, "bindingFingerprint");
    assignment.selectedAt = json::required<Date>(in, "selectedAt");
}

void to_json(Json& out, const ModelSelectionRecord& record) {
    out = Json::object();
    out["id"] = json::encode(record.id);
    // The assignment carries a plan revision id and a task id of its own. PlanReconciler finds a
    // task's assignment by the record's taskID, not by the one nested inside it.
    out["planRevisionID"] = json::encode(record.planRevisionID);
    out["taskID"] = json::encode(record.taskID);
    out["assignment"] = json::encode(record.assignment);
    out["rejectedCandidates"] = json::encode(record.rejectedCandidates);
    out["reasonCodes"] = json::encode(record.reasonCodes);
    out["createdAt"] = json::encode(record.createdAt);
}

void from_json(const Json& in, ModelSelectionRecord& record) {
    json::requireObject(in);
    record.id = json::required<Uuid>(in, "id");
    record.planRevisionID = json::required<Uuid>(in, "planRevisionID");
    record.taskID = json::required<Uuid>(in, "taskID");
    record.assignment = json::required<ModelAssignment>(in, "assignment");
    // The order of this list carries meaning: ModelShortfall::of lets the first of equally close
    // rejections decide the sentence it shows.
    record.rejectedCandidates = json::required<std::vector<ModelCandidateRejection>>(in, "rejectedCandidates");
    // ModelShortfall looks in these codes for "strict-model-unavailable" to tell a pinned
    // selection from an automatic one, so they have to survive the round trip unchanged.
    record.reasonCodes = json::required<std::vector<std::string>>(in, "reasonCodes");
    record.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
