// The local, user-visible account of whether one entity (a task's governed snapshot) was sent to the cloud
// record service, where to, when last tried and with what outcome. It only reports; it never drives a sync.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "sync/SyncStatus.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct SyncRecord {
    /// Stable across updates.
    Uuid id;
    /// "task snapshot" for every record the workbench writes.
    std::string entityType;
    /// For a task snapshot, the task's id.
    Uuid entityID;
    SyncStatus status = SyncStatus::localOnly;
    /// A fixed description before any attempt, the service's base URL after one.
    std::string destination;
    /// Absent until the first attempt.
    std::optional<Date> lastAttemptAt;
    /// One sentence on the last outcome.
    std::string notes;

    static constexpr const char* taskSnapshotEntityType = "task snapshot";
    static constexpr const char* initialDestination = "Local SQLite; optional governed Cloudflare snapshot";

    /// The record of a task that was never sent: a new id, `localOnly`, no attempt, and the note that
    /// local state is the source of truth for this version.
    static SyncRecord initial(const Uuid& taskID);

    friend bool operator==(const SyncRecord&, const SyncRecord&) = default;
};

/// Records one attempt for the task: the first record of the list whose `entityID` is the task's id takes
/// the values (and "task snapshot" as its type), keeping its id; without one, a new record goes to the
/// front. The attempt time is kept to the whole second, the precision it is stored with.
void updateSyncRecord(std::vector<SyncRecord>& records, const Uuid& taskID, SyncStatus status, std::string destination,
                      Date attemptedAt, std::string notes);

/// `lastAttemptAt` is written only when present and reads as absent when missing or null; every other
/// key is required, and a status of no known name fails the whole record.
void to_json(Json& out, const SyncRecord& record);
void from_json(const Json& in, SyncRecord& record);

}  // namespace tolvarine
