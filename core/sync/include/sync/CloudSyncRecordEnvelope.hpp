// The document uploaded for one task: the record's identity, the hash of the project folder's path and the
// task snapshot with the versions of its schema and of the program that wrote it.
#pragma once

#include "foundation/Json.hpp"
#include "sync/CloudTaskSnapshot.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct CloudSyncRecordEnvelope {
    /// The task's id in lower case.
    std::string id;
    std::string scope = "project";
    std::string kind = "task-run-snapshot";
    /// 64 lower-case hexadecimal digits; the path itself never leaves the machine.
    std::string projectPathHash;
    CloudTaskSnapshot payload;
    std::int64_t payloadSchemaVersion = 1;
    std::string clientVersion;
    std::string source = "tolvarine-macos";

    /// The PUT body: compact JSON, keys sorted at every level, "/" unescaped. The signature covers
    /// exactly these bytes.
    std::string body() const;

    friend bool operator==(const CloudSyncRecordEnvelope&, const CloudSyncRecordEnvelope&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const CloudSyncRecordEnvelope& envelope);
void from_json(const Json& in, CloudSyncRecordEnvelope& envelope);

}  // namespace tolvarine
