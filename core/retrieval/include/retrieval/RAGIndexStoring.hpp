// The stored project index as the index coordinator reads and replaces it. The per-project state store
// implements it; the coordinator sits below the store and so cannot name it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvarine {

struct RAGIndexSnapshot;

class RAGIndexStoring {
public:
    virtual ~RAGIndexStoring() = default;

    /// The stored index with its lists in their stored order, or nothing when none is stored.
    virtual std::optional<RAGIndexSnapshot> loadRAGIndexSnapshot() = 0;
    /// Afterwards exactly `snapshot` is stored; on any failure the previous index stays as it was.
    virtual void replaceRAGIndexSnapshot(const RAGIndexSnapshot& snapshot) = 0;

protected:
    RAGIndexStoring() = default;
    RAGIndexStoring(const RAGIndexStoring&) = default;
    RAGIndexStoring& operator=(const RAGIndexStoring&) = default;
};

/// Opens the store of a project database file for one load or one replacement; throws what opening
/// the database throws. The state hub hands the coordinator one that opens the per-project state store.
using RAGIndexStoreOpener = std::function<std::unique_ptr<RAGIndexStoring>(const std::string& databasePath)>;

}  // namespace tolvarine
