// The record saves of one store batch, in order, each over its own copy of the record: built where the
// state is (the GUI thread), made by the store writer in one transaction.
#pragma once

#include "store/SaveBatch.hpp"

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {

class LocalSQLiteStore;

class WorkbenchRecordSaves {
public:
    /// The check a store call passes first (`WorkbenchPlatform::storeCallCheck`); empty checks nothing.
    using CallCheck = std::function<void(std::string_view operation)>;

    /// Adds the save of a copy of `record` by the batch's typed save `save`, named `operation` (the
    /// store's name of the save, as the call check sees it).
    template <typename Record>
    void add(std::string_view operation, void (SaveBatch::*save)(const Record&), Record record) {
        m_saves.push_back(
            Save{operation, [save, record = std::move(record)](SaveBatch& batch) { (batch.*save)(record); }});
    }

    std::size_t size() const { return m_saves.size(); }
    bool empty() const { return m_saves.empty(); }
    /// The operation of each save, in order.
    std::vector<std::string_view> operations() const;

    /// Makes the saves in order in one batch of the store: each record under a savepoint of its own, so
    /// one that fails (its call check threw, or the store refused it) is rolled back alone and the others
    /// are committed. Nothing is written when the batch's own call check throws or the batch cannot
    /// begin. Failures are dropped, as the hub's saves drop them; returns how many records were saved.
    std::size_t makeIn(LocalSQLiteStore& store, const CallCheck& check) const;

private:
    struct Save {
        std::string_view operation;
        std::function<void(SaveBatch&)> save;
    };
    std::vector<Save> m_saves;
};

}  // namespace tolvarine
