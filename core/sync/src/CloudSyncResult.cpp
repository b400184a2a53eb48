/*
 * Converts the outcome of one sync attempt to and from JSON, including the server's record when
 * the attempt kept one.
 */
#include "sync/CloudSyncResult.hpp"

namespace tolvarine {

void to_json(Json& out, const CloudSyncResult& result) {
    out = Json::object();
    out["recordID"] = result.recordID;
    out["disposition"] = result.disposition;
    out["message"] = result.message;
    out["attemptedAt"] = result.attemptedAt;
    // syncTask sets this for a synced upload and for conflicts; its blocked results leave it
    // empty.
    json::setOptional(out, "remoteRecord", result.remoteRecord);
}

void from_json(const Json& in, CloudSyncResult& result) {
    result.recordID = json::required<std::string>(in, "recordID");
    result.disposition = json::required<CloudSyncDisposition>(in, "disposition");
    result.message = json::required<std::string>(in, "message");
    result.attemptedAt = json::required<Date>(in, "attemptedAt");
    result.remoteRecord = json::optional<CloudSyncRemoteRecord>(in, "remoteRecord");
}

}  // namespace tolvarine
