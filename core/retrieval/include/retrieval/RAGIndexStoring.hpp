// The stored project index as the index coordinator reads and replaces it. The per-project state store
// implements it; the coordinator sits below the store and so cannot name it.
//
// Beside the whole snapshot, a store may be read and written in parts: a refresh reads only the head of
// the stored index (its scalars, documents and file states) and writes only the records that changed,
// and retrieval reads the postings and edges of the digests it asks for. The parts have default forms
// on top of the whole snapshot, so that a store needs only the four whole-snapshot operations.
#pragma once

#include "foundation/Dates.hpp"
#include "retrieval/RAGIndexSnapshot.hpp"
#include "retrieval/RAGKeyedIndexRecords.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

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
    /// The chunks, with their postings and edges, that are gone or written anew while their paths are
    /// not replaced whole, ascending.
    std::vector<RAGDigest> replacedChunks;
};

/// The head of a stored index, what a refresh reads before it walks the project.
struct RAGIndexHead {
    /// The scalars, documents and file states; no chunks, postings or edges.
    RAGIndexSnapshot snapshot;
    /// At least the number of stored chunks (the store gives the number itself).
    std::int64_t chunkCountBound = 0;
};

/// The chunks of some paths with their postings and edges, each list in snapshot order.
struct RAGIndexRecords {
    std::vector<RAGIndexedChunk> chunks;
    std::vector<RAGIndexPosting> postings;
    std::vector<RAGStructureEdge> edges;
};

/// The rows of an index to write, whose postings need not all be held as records at once.
class RAGIndexRows {
public:
    virtual ~RAGIndexRows() = default;

    /// The scalars, documents, file states and chunks to write; its postings and edges are not read.
    virtual const RAGIndexSnapshot& head() const = 0;
    /// The postings to write, in snapshot order.
    virtual void forEachPosting(const std::function<void(const RAGIndexPosting&)>& visit) const = 0;
    /// The edges to write, in snapshot order.
    virtual void forEachEdge(const std::function<void(const RAGStructureEdge&)>& visit) const = 0;

protected:
    RAGIndexRows() = default;
    RAGIndexRows(const RAGIndexRows&) = default;
    RAGIndexRows& operator=(const RAGIndexRows&) = default;
};

/// A stored index opened for retrieval.
struct RAGOpenedIndex {
    /// Its scalars, documents and chunks, and its postings and edges too when `records` is null.
    RAGIndexSnapshot snapshot;
    /// Where its postings and edges are read by key, from the same stored index as the snapshot for as
    /// long as it lives; it must not outlive the store that opened it.
    std::unique_ptr<RAGKeyedIndexRecords> records;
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

    /// The head of the stored index, or nothing when none is stored.
    virtual std::optional<RAGIndexHead> loadRAGIndexHead();
    /// Why no index is stored when the store dropped the one it held (one of an older table layout), for
    /// the next build to give among its degraded reasons; empty otherwise (by default, always), and once
    /// an index is stored again.
    virtual std::vector<std::string> droppedIndexReasons();
    /// The stored chunks of these paths (ascending), with their postings and edges.
    virtual RAGIndexRecords loadRAGIndexRecords(const std::vector<std::string>& paths);
    /// The stored index for retrieval, or nothing when none is stored. By default the whole snapshot.
    virtual std::optional<RAGOpenedIndex> openRAGIndex();
    /// Afterwards exactly the index of `rows` is stored; on any failure the previous index stays as it was.
    virtual void replaceRAGIndex(const RAGIndexRows& rows);
    /// While the stored index is the one `changes` began from, makes it that of `rows` by rewriting only
    /// the records `changes` lists: `rows` holds every document and the chunks, postings and edges of the
    /// replaced paths. False, with nothing written, when another index is stored (and by default, for a
    /// store that cannot write in parts). On any failure the previous index stays as it was.
    virtual bool updateRAGIndex(const RAGIndexRows& rows, const RAGIndexChanges& changes);

protected:
    RAGIndexStoring() = default;
    RAGIndexStoring(const RAGIndexStoring&) = default;
    RAGIndexStoring& operator=(const RAGIndexStoring&) = default;
};

/// Opens the store of a project database file for one load or one replacement; throws what opening
/// the database throws. The state hub hands the coordinator one that opens the per-project state store.
using RAGIndexStoreOpener = std::function<std::unique_ptr<RAGIndexStoring>(const std::string& databasePath)>;

}  // namespace tolvarine
