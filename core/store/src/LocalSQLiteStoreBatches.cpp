// Batches: many saves in one transaction, each record rolled back alone when it fails.
#include "store/LocalSQLiteStore.hpp"

#include "store/SaveBatch.hpp"
#include "store/SaveBatchError.hpp"

#include <exception>

namespace tolvarine {

void LocalSQLiteStore::saveBatch(const std::function<void(SaveBatch&)>& saves) {
    auto guard = lock();
    const bool nested = transactionOpen();
    SaveBatch batch(*this, true);
    try {
        inTransaction([&] { saves(batch); });
    } catch (...) {
        if (!batch.transactionLost()) throw;
        // Inside an enclosing transaction nothing can be made again: that transaction is gone too.
        if (nested) std::rethrow_exception(batch.failures().back().error);
    }
    if (batch.transactionLost()) {
        // SQLite rolled back the records saved before the failing one: make every save again, each
        // standing alone, which gives what separate saves would have given.
        SaveBatch separate(*this, false);
        saves(separate);
        if (!separate.failures().empty()) throw SaveBatchError(separate.failures(), separate.saveCount());
        return;
    }
    if (!batch.failures().empty()) throw SaveBatchError(batch.failures(), batch.saveCount());
}

}  // namespace tolvarine
