/*
 * Moves a task checkpoint to its final or paused state and converts it to and from JSON. Both
 * state changes stamp the caller's time, and the two JSON functions use the same keys, so a key
 * changed in one must change in the other.
 */
#include "planning/TaskCheckpoint.hpp"

#include <utility>

namespace tolvarine {

// Runs from whatever state the checkpoint is in, replacing any earlier evidence; attemptID stays
// as it was.
void TaskCheckpoint::applyAuthoritativeCompletion(bool succeeded, std::string evidence, Date at) {
    state = succeeded ? PlannedTaskState::succeeded : PlannedTaskState::failed;
    evidenceFingerprint = std::move(evidence);
    updatedAt = at;
}

void TaskCheckpoint::pauseAfterRelaunch(Date at) {
    // Only a running checkpoint is paused, so a repeated call changes nothing and updatedAt keeps
    // the time of the first pause.
    if (state != PlannedTaskState::running) return;
    state = PlannedTaskState::paused;
    updatedAt = at;
}

void to_json(Json& out, const TaskCheckpoint& checkpoint) {
    out = Json::object();
    out["id"] = json::encode(checkpoint.id);
    out["taskID"] = json::encode(checkpoint.taskID);
    out["plannedTaskID"] = json::encode(checkpoint.plannedTaskID);
    out["planRevisionID"] = json::encode(checkpoint.planRevisionID);
    out["state"] = json::encode(checkpoint.state);
    json::setOptional(out, "attemptID", checkpoint.attemptID);
    json::setOptional(out, "evidenceFingerprint", checkpoint.evidenceFingerprint);
    out["updatedAt"] = json::encode(checkpoint.updatedAt);
}

// Fields are assigned one by one, so a throw part way leaves the earlier ones already overwritten.
void from_json(const Json& in, TaskCheckpoint& checkpoint) {
    json::requireObject(in);
    checkpoint.id = json::required<Uuid>(in, "id");
    checkpoint.taskID = json::required<Uuid>(in, "taskID");
    checkpoint.plannedTaskID = json::required<Uuid>(in, "plannedTaskID");
    checkpoint.planRevisionID = json::required<Uuid>(in, "planRevisionID");
    checkpoint.state = json::required<PlannedTaskState>(in, "state");
    checkpoint.attemptID = json::optional<Uuid>(in, "attemptID");
    checkpoint.evidenceFingerprint = json::optional<std::string>(in, "evidenceFingerprint");
    checkpoint.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
