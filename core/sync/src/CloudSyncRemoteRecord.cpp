/*
 * Converts the record a sync server returns to and from JSON, leaving the payload to
 * CloudTaskSnapshot's own conversions. decodeRecordResponse reads it from the "record" member of a
 * GET or PUT answer.
 */
#include "sync/CloudSyncRemoteRecord.hpp"

namespace tolvarine {

void to_json(Json& out, const CloudSyncRemoteRecord& record) {
    out = Json::object();
    out["id"] = record.id;
    out["scope"] = record.scope;
    out["kind"] = record.kind;
    json::setOptional(out, "projectPathHash", record.projectPathHash);
    out["payload"] = json::encode(record.payload);
    out["payloadSchemaVersion"] = record.payloadSchemaVersion;
    json::setOptional(out, "clientVersion", record.clientVersion);
    out["source"] = record.source;
    json::setOptional(out, "createdAt", record.createdAt);
    json::setOptional(out, "updatedAt", record.updatedAt);
}

void from_json(const Json& in, CloudSyncRemoteRecord& record) {
    record.id = json::required<std::string>(in, "id");
    record.scope = json::required<std::string>(in, "scope");
    record.kind = json::required<std::string>(in, "kind");
    // Optional here although the envelope requires it: a record without the hash still decodes,
    // and identityMatches then counts it as a mismatch, so a lookup ends in a conflict rather than
    // as an invalid answer.
    record.projectPathHash = json::optional<std::string>(in, "projectPathHash");
    record.payload = json::required<CloudTaskSnapshot>(in, "payload");
    record.payloadSchemaVersion = json::required<std::int64_t>(in, "payloadSchemaVersion");
    record.clientVersion = json::optional<std::string>(in, "clientVersion");
    record.source = json::required<std::string>(in, "source");
    record.createdAt = json::optional<std::string>(in, "createdAt");
    record.updatedAt = json::optional<std::string>(in, "updatedAt");
}

}  // namespace tolvarine
