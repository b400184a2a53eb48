// Where one synced entity stands with the cloud record service.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class SyncStatus {
    /// Never sent; the state exists only in the local database.
    localOnly,
    /// A sync attempt is under way.
    queued,
    /// The last attempt uploaded the snapshot and the service confirmed it.
    synced,
    /// The last attempt stopped: invalid or unreachable service, refused record or a conflict.
    blocked,
};

TOLVARINE_ENUM_NAMES(SyncStatus, "localOnly", "queued", "synced", "blocked");

}  // namespace tolvarine
