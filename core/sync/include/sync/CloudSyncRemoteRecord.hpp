// The record as the cloud service returns it, from the answers to the GET and the PUT.
#pragma once

#include "foundation/Json.hpp"
#include "sync/CloudTaskSnapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct CloudSyncRemoteRecord {
    std::string id;
    std::string scope;
    std::string kind;
    /// Must be present and equal to the local hash before anything is overwritten.
    std::optional<std::string> projectPathHash;
    CloudTaskSnapshot payload;
    /// Carried, never compared.
    std::int64_t payloadSchemaVersion = 1;
    std::optional<std::string> clientVersion;
    std::string source;
    /// The service's own time texts, never parsed.
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;

    friend bool operator==(const CloudSyncRemoteRecord&, const CloudSyncRemoteRecord&) = default;
};

/// The four optional keys are left out when absent and read as absent when missing or null; every other
/// key is required, unknown keys are ignored and a value of the wrong JSON type fails the whole record.
void to_json(Json& out, const CloudSyncRemoteRecord& record);
void from_json(const Json& in, CloudSyncRemoteRecord& record);

}  // namespace tolvarine
