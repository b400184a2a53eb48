// The local, user-visible account of whether one entity (a task's governed snapshot) was sent to the cloud
// record service, where to, when last tried and with what outcome. It only reports; it never drives a sync.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "sync/SyncStatus.hpp"

#include <optional>
#include <string>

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

    friend bool operator==(const SyncRecord&, const SyncRecord&) = default;
};

/// `lastAttemptAt` is written only when present and reads as absent when missing or null; every other
/// key is required, and a status of no known name fails the whole record.
void to_json(Json& out, const SyncRecord& record);
void from_json(const Json& in, SyncRecord& record);

}  // namespace tolvarine
