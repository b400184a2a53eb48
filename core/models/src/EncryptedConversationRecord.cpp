#include "models/EncryptedConversationRecord.hpp"

namespace tolvarine {

void to_json(Json& out, const EncryptedConversationRecord& record) {
    out = Json::object();
    out["sessionID"] = json::encode(record.sessionID);
    out["algorithm"] = record.algorithm;
    out["sealedPayloadBase64"] = record.sealedPayloadBase64;
    out["turnCount"] = record.turnCount;
    out["plaintextByteCount"] = record.plaintextByteCount;
    out["payloadFingerprint"] = record.payloadFingerprint;
    out["updatedAt"] = json::encode(record.updatedAt);
}

void from_json(const Json& in, EncryptedConversationRecord& record) {
    json::requireObject(in);
    record.sessionID = json::required<Uuid>(in, "sessionID");
    record.algorithm = json::required<std::string>(in, "algorithm");
    record.sealedPayloadBase64 = json::required<std::string>(in, "sealedPayloadBase64");
    record.turnCount = json::required<std::int64_t>(in, "turnCount");
    record.plaintextByteCount = json::required<std::int64_t>(in, "plaintextByteCount");
    record.payloadFingerprint = json::required<std::string>(in, "payloadFingerprint");
    record.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
