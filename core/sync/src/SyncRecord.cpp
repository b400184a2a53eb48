#include "sync/SyncRecord.hpp"

namespace tolvarine {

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
