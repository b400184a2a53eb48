// The outcome of one sync attempt.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"
#include "sync/CloudSyncRemoteRecord.hpp"

#include <optional>
#include <string>

namespace tolvarine {

enum class CloudSyncDisposition {
    /// The PUT was accepted and the service answered with the same record identity.
    synced,
    /// The attempt stopped without any write being confirmed.
    blocked,
    /// The remote record was read and the conflict rules forbid overwriting it; no PUT was sent.
    conflict,
};

TOLVARINE_ENUM_NAMES(CloudSyncDisposition, "synced", "blocked", "conflict");

struct CloudSyncResult {
    /// The task's id in lower case.
    std::string recordID;
    CloudSyncDisposition disposition = CloudSyncDisposition::blocked;
    /// One English sentence for the status line and the sync record's notes.
    std::string message;
    /// The clock read at the start of the attempt, to the whole second (the form it is stored in).
    Date attemptedAt;
    /// The record the GET read for a conflict, or the PUT returned for synced; absent when blocked.
    std::optional<CloudSyncRemoteRecord> remoteRecord;

    friend bool operator==(const CloudSyncResult&, const CloudSyncResult&) = default;
};

/// `remoteRecord` is left out when absent and reads as absent when missing or null.
void to_json(Json& out, const CloudSyncResult& result);
void from_json(const Json& in, CloudSyncResult& result);

}  // namespace tolvarine
