// The hub's single saves of one record each: queued on the store writer behind every earlier write, each
// passing the platform's store-call check first, each failure dropped (the next whole-state save writes
// the record again).
#pragma once

#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <functional>
#include <string_view>
#include <utility>

namespace tolvarine {

class LocalSQLiteStore;

/// Queues `save` under the store operation's name `operation` (a literal, which the job keeps); nothing
/// without a store.
inline void enqueueStoreSave(WorkbenchViewModel& hub, std::string_view operation,
                             std::function<void(LocalSQLiteStore&)> save) {
    auto* writer = hub.storeWriter();
    if (!writer) return;
    writer->enqueue(
        [operation, save = std::move(save), check = hub.platform().storeCallCheck](LocalSQLiteStore& store) {
            try {
                if (check) check(operation);
                save(store);
            } catch (...) {
                // A single save that fails is left to the next whole-state save.
            }
        });
}

/// Queues `save` of a copy of `record`, as `enqueueStoreSave` does.
template <typename Record>
void enqueueRecordSave(WorkbenchViewModel& hub, std::string_view operation,
                       void (LocalSQLiteStore::*save)(const Record&), Record record) {
    enqueueStoreSave(hub, operation,
                     [save, record = std::move(record)](LocalSQLiteStore& store) { (store.*save)(record); });
}

}  // namespace tolvarine
