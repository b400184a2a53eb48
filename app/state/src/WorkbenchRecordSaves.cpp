#include "state/WorkbenchRecordSaves.hpp"

#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatchError.hpp"

namespace tolvarine {

std::vector<std::string_view> WorkbenchRecordSaves::operations() const {
    std::vector<std::string_view> operations;
    operations.reserve(m_saves.size());
    for (const auto& save : m_saves) operations.push_back(save.operation);
    return operations;
}

std::size_t WorkbenchRecordSaves::makeIn(LocalSQLiteStore& store, const CallCheck& check) const {
    if (m_saves.empty()) return 0;
    std::size_t refused = 0;
    try {
        if (check) check("saveBatch");
        store.saveBatch([&](SaveBatch& batch) {
            // The store makes the saves a second time when SQLite itself ended the transaction.
            refused = 0;
            for (const auto& save : m_saves) {
                if (check) {
                    try {
                        check(save.operation);
                    } catch (...) {
                        // A refused call writes nothing, like a record the store rolled back.
                        ++refused;
                        continue;
                    }
                }
                save.save(batch);
            }
        });
        return m_saves.size() - refused;
    } catch (const SaveBatchError& error) {
        // Committed, except the records it names.
        return m_saves.size() - refused - error.failures().size();
    } catch (...) {
        // The batch could not begin or commit: nothing of it is stored.
        return 0;
    }
}

}  // namespace tolvarine
