// The store's operations on the cloud sync status rows.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "sync/SyncRecord.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::saveSyncRecord(const SyncRecord& record) {
    saveDocument(tables::syncRecords, record.id, record);
}
std::vector<SyncRecord> LocalSQLiteStore::fetchSyncRecords() {
    return fetchDocuments<SyncRecord>(tables::syncRecords);
}

}  // namespace tolvarine
