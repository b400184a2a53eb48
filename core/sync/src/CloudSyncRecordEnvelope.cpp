/*
 * Turns the record sent in a sync upload into JSON and back, with every key written and required.
 * GovernedCloudSyncClient::syncTask fills the envelope, calls body() once, and signs and sends
 * that same string.
 */
#include "sync/CloudSyncRecordEnvelope.hpp"

namespace tolvarine {

// Keys come out sorted, so the text that gets hashed and sent does not depend on the order in
// which to_json sets them.
std::string CloudSyncRecordEnvelope::body() const {
    return json::dumpSorted(json::encode(*this));
}

void to_json(Json& out, const CloudSyncRecordEnvelope& envelope) {
    out = Json::object();
    out["id"] = envelope.id;
    out["scope"] = envelope.scope;
    out["kind"] = envelope.kind;
    out["projectPathHash"] = envelope.projectPathHash;
    out["payload"] = json::encode(envelope.payload);
    out["payloadSchemaVersion"] = envelope.payloadSchemaVersion;
    out["clientVersion"] = envelope.clientVersion;
    out["source"] = envelope.source;
}

void from_json(const Json& in, CloudSyncRecordEnvelope& envelope) {
    envelope.id = json::required<std::string>(in, "id");
    envelope.scope = json::required<std::string>(in, "scope");
    envelope.kind = json::required<std::string>(in, "kind");
    envelope.projectPathHash = json::required<std::string>(in, "projectPathHash");
    envelope.payload = json::required<CloudTaskSnapshot>(in, "payload");
    envelope.payloadSchemaVersion = json::required<std::int64_t>(in, "payloadSchemaVersion");
    envelope.clientVersion = json::required<std::string>(in, "clientVersion");
    envelope.source = json::required<std::string>(in, "source");
}

}  // namespace tolvarine
