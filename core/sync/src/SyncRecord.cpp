/*
 * Keeps the local note of how each task's sync stands and converts it to and from JSON. initial
 * creates the record of a task that has not been synced, and updateSyncRecord writes the outcome
 * of an attempt into the list.
 */
#include "sync/SyncRecord.hpp"

#include "foundation/TolvarineProductIdentity.hpp"

#include <algorithm>

namespace tolvarine {

SyncRecord SyncRecord::initial(const Uuid& taskID) {
    // The values follow the field order of SyncRecord, so reordering its fields means reordering
    // them here; the empty one is lastAttemptAt.
    return SyncRecord{Uuid::random(),
                      taskSnapshotEntityType,
                      taskID,
                      SyncStatus::localOnly,
                      initialDestination,
                      std::nullopt,
                      "Local-first state is the source of truth for " +
                          std::string(TolvarineProductIdentity::currentVersion) + "; sync is manual."};
}

void updateSyncRecord(std::vector<SyncRecord>& records, const Uuid& taskID, SyncStatus status, std::string destination,
                      Date attemptedAt, std::string notes) {
    // Only the first record with this entity ID is updated, and it keeps its own id.
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const SyncRecord& record) { return record.entityID == taskID; });
    if (found == records.end()) {
        // A new record goes to the front. insert invalidates the old iterator, so found must take
        // the returned one; the blank fields are filled by the assignments below, which serve both
        // cases.
        found = records.insert(records.begin(), SyncRecord{Uuid::random(), {}, taskID, status, {}, {}, {}});
    }
    found->entityType = SyncRecord::taskSnapshotEntityType;
    found->status = status;
    found->destination = std::move(destination);
    found->lastAttemptAt = wholeSeconds(attemptedAt);
    found->notes = std::move(notes);
}

void to_json(Json& out, const SyncRecord& record) {
    out = Json::object();
    out["id"] = record.id;
    out["entityType"] = record.entityType;
    out["entityID"] = record.entityID;
    out["status"] = record.status;
    out["destination"] = record.destination;
    json::setOptional(out, "lastAttemptAt", record.lastAttemptAt);
    out["notes"] = record.notes;
}

void from_json(const Json& in, SyncRecord& record) {
    record.id = json::required<Uuid>(in, "id");
    record.entityType = json::required<std::string>(in, "entityType");
    record.entityID = json::required<Uuid>(in, "entityID");
    record.status = json::required<SyncStatus>(in, "status");
    record.destination = json::required<std::string>(in, "destination");
    record.lastAttemptAt = json::optional<Date>(in, "lastAttemptAt");
    record.notes = json::required<std::string>(in, "notes");
}

}  // namespace tolvarine
