/*
 * Builds the record of one orchestration attempt from an execution envelope and converts it to and
 * from JSON. The envelope supplies the identity of the run and attempt, while the caller supplies
 * what it does not carry: the dependency run IDs, the state and the update time. The two JSON
 * functions must use the same key names, since a record written by one is read back by the other.
 */
#include "governance/OrchestrationAttemptRecord.hpp"

namespace tolvarine {

OrchestrationAttemptRecord OrchestrationAttemptRecord::make(const ExecutionEnvelope& envelope,
                                                            std::vector<Uuid> dependencyRunIDs,
                                                            OrchestrationAttemptState state, Date updatedAt) {
    // Values are matched to fields by position, so this order must follow the declaration. The
    // envelope's own runID becomes the record's childRunID.
    return OrchestrationAttemptRecord{
        envelope.parentRunID,        envelope.runID, envelope.attemptID, envelope.wave, envelope.idempotencyKey,
        std::move(dependencyRunIDs), state,          updatedAt};
}

void to_json(Json& out, const OrchestrationAttemptRecord& record) {
    out = Json::object();
    json::setOptional(out, "parentRunID", record.parentRunID);
    out["childRunID"] = record.childRunID;
    out["attemptID"] = record.attemptID;
    out["wave"] = record.wave;
    out["idempotencyKey"] = record.idempotencyKey;
    out["dependencyRunIDs"] = json::encode(record.dependencyRunIDs);
    out["state"] = record.state;
    out["updatedAt"] = record.updatedAt;
}

void from_json(const Json& in, OrchestrationAttemptRecord& record) {
    // The parent is the one field read as optional.
    record.parentRunID = json::optional<Uuid>(in, "parentRunID");
    record.childRunID = json::required<Uuid>(in, "childRunID");
    record.attemptID = json::required<Uuid>(in, "attemptID");
    record.wave = json::required<std::int64_t>(in, "wave");
    record.idempotencyKey = json::required<std::string>(in, "idempotencyKey");
    record.dependencyRunIDs = json::required<std::vector<Uuid>>(in, "dependencyRunIDs");
    record.state = json::required<OrchestrationAttemptState>(in, "state");
    record.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
