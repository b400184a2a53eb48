// The save of one record on the open store's writer, as the operations that save each record they change
// make it.
#pragma once

#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <utility>

namespace tolvarine {

/// Queues `save` of a copy of `record` behind every store job queued before it; nothing while the hub has
/// no store. A failed save is dropped: the in-memory change stands.
template <typename Record>
void enqueueRecordSave(WorkbenchViewModel& hub, void (LocalSQLiteStore::*save)(const Record&), Record record) {
    auto* writer = hub.storeWriter();
    if (writer == nullptr) return;
    writer->enqueue([save, record = std::move(record)](LocalSQLiteStore& store) { (store.*save)(record); });
}

}  // namespace tolvarine
