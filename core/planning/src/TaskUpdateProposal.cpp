// Update proposals and their operations: construction and JSON forms.
#include "planning/TaskUpdateProposal.hpp"

#include "PlanningLists.hpp"

#include "foundation/Text.hpp"

#include <utility>

namespace tolvarine {

// Takes the operation by value, adjusts that copy and returns it, so a caller's lvalue stays
// unchanged. Only the affected task list and the summary are rewritten; id and kind pass through.
TaskUpdateOperation TaskUpdateOperation::make(TaskUpdateOperation fields) {
    fields.affectedTaskIDs = planning_detail::uniqueSorted(std::move(fields.affectedTaskIDs));
    fields.summary = graphemePrefix(fields.summary, summaryLimit);
    return fields;
}

// Replaces whatever `out` held with a new object of four keys, all of them written every time.
void to_json(Json& out, const TaskUpdateOperation& operation) {
    out = Json::object();
    out["id"] = json::encode(operation.id);
    out["kind"] = json::encode(operation.kind);
    out["affectedTaskIDs"] = json::encode(operation.affectedTaskIDs);
    out["summary"] = operation.summary;
}

// Assigns the list and summary as decoded, without going through `make`, so reading applies
// neither its list handling nor its summary limit.
void from_json(const Json& in, TaskUpdateOperation& operation) {
    json::requireObject(in);
    operation.id = json::required<Uuid>(in, "id");
    operation.kind = json::required<TaskUpdateOperationKind>(in, "kind");
    operation.affectedTaskIDs = json::required<std::vector<Uuid>>(in, "affectedTaskIDs");
    operation.summary = json::required<std::string>(in, "summary");
}

// Reason codes and required verification are processed against separate limits. The operations are
// passed on as given; their own lists and summaries are handled by `TaskUpdateOperation::make`,
// which is not called from here.
TaskUpdateProposal TaskUpdateProposal::make(TaskUpdateProposal fields) {
    fields.reasonCodes = planning_detail::cutEach(std::move(fields.reasonCodes), reasonCodeLimit);
    fields.requiredVerification = planning_detail::cutEach(std::move(fields.requiredVerification), verificationLimit);
    return fields;
}

// Nested operations and replacement tasks are encoded through their own JSON forms, so a change to
// `TaskUpdateOperation`'s keys also changes this output.
void to_json(Json& out, const TaskUpdateProposal& proposal) {
    out = Json::object();
    out["id"] = json::encode(proposal.id);
    out["taskID"] = json::encode(proposal.taskID);
    out["baseRevisionID"] = json::encode(proposal.baseRevisionID);
    out["baseBindingFingerprint"] = proposal.baseBindingFingerprint;
    out["reasonCodes"] = json::encode(proposal.reasonCodes);
    out["operations"] = json::encode(proposal.operations);
    out["replacementTasks"] = json::encode(proposal.replacementTasks);
    out["invalidatedApprovalFingerprints"] = json::encode(proposal.invalidatedApprovalFingerprints);
    out["requiredVerification"] = json::encode(proposal.requiredVerification);
    out["state"] = json::encode(proposal.state);
    out["createdAt"] = json::encode(proposal.createdAt);
    // The one field written through `setOptional`; its counterpart below reads it with
    // `json::optional`, while every other key is read as required.
    json::setOptional(out, "resolvedAt", proposal.resolvedAt);
}

// Fills the proposal in place, so if a read throws, the fields before it already hold new values
// and the rest keep their old ones. Discard the object after a failure.
void from_json(const Json& in, TaskUpdateProposal& proposal) {
    json::requireObject(in);
    proposal.id = json::required<Uuid>(in, "id");
    proposal.taskID = json::required<Uuid>(in, "taskID");
    proposal.baseRevisionID = json::required<Uuid>(in, "baseRevisionID");
    proposal.baseBindingFingerprint = json::required<std::string>(in, "baseBindingFingerprint");
    proposal.reasonCodes = json::required<std::vector<std::string>>(in, "reasonCodes");
    proposal.operations = json::required<std::vector<TaskUpdateOperation>>(in, "operations");
    proposal.replacementTasks = json::required<std::vector<PlannedTask>>(in, "replacementTasks");
    proposal.invalidatedApprovalFingerprints =
        json::required<std::vector<std::string>>(in, "invalidatedApprovalFingerprints");
    proposal.requiredVerification = json::required<std::vector<std::string>>(in, "requiredVerification");
    proposal.state = json::required<TaskUpdateProposalState>(in, "state");
    proposal.createdAt = json::required<Date>(in, "createdAt");
    proposal.resolvedAt = json::optional<Date>(in, "resolvedAt");
}

}  // namespace tolvarine
