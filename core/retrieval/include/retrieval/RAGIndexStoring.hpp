// The stored project index as the index coordinator reads and replaces it. The per-project state store
// implements it; the coordinator sits below the store and so cannot name it.
#pragma once

#include "foundation/Dates.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct RAGIndexSnapshot;

/// What a refresh changed against the stored index it began from.
struct RAGIndexChanges {
    /// The stored index the refresh began from, as loaded.
    std::string previousSalt;
    std::string previousFingerprint;
    Date previousGeneratedAt = distantPast;
    /// The paths whose chunks, postings and edges were made again or are gone, ascending.
    std::vector<std::string> replacedPaths;
    /// The paths whose document was added, removed or differs, ascending.
    std::vector<std::string> changedDocuments;
};

class RAGIndexStoring {
public:
    virtual ~RAGIndexStoring() = default;

    /// The stored index with its lists in their stored order, or nothing when none is stored.
    virtual std::optional<RAGIndexSnapshot> loadRAGIndexSnapshot() = 0;
    /// The same, read as one whole; `headLoaded` gets the index without its postings and edges (its
    /// scalars, documents, chunks and file states) as soon as those are read, unless none is stored.
    virtual std::optional<RAGIndexSnapshot> loadRAGIndexSnapshotHeadFirst(
        const std::function<void(const RAGIndexSnapshot& head)>& headLoaded);
    /// Afterwards exactly `snapshot` is stored; on any failure the previous index stays as it was.
    virtual void replaceRAGIndexSnapshot(const RAGIndexSnapshot& snapshot) = 0;
    /// The same, for a snapshot made from the stored index `changes` names by changing only the records
    /// it lists: while that index is stored, only those are rewritten; otherwise the whole is replaced.
    virtual void updateRAGIndexSnapshot(const RAGIndexSnapshot& snapshot, const RAGIndexChanges& changes);

protected:
    RAGIndexStoring() = default;
    RAGIndexStoring(const RAGIndexStoring&) = default;
    RAGIndexStoring& operator=(const RAGIndexStoring&) = default;
};

/// Opens the store of a project database file for one load or one replacement; throws what opening
/// the database throws. The state hub hands the coordinator one that opens the per-project state store.
using RAGIndexStoreOpener = std::function<std::unique_ptr<RAGIndexStoring>(const std::string& databasePath)>;

}  // namespace tolvarine
