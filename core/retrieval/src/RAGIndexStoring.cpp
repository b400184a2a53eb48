/*
 * Supplies fallback behaviour for an index store, built on loading and replacing one whole
 * snapshot. Reads load everything and then cut it down to the part asked for, and writes assemble
 * a full snapshot and replace the old one. A store that overrides only those two operations gets
 * the results, but without partial reads or writes.
 */
#include "retrieval/RAGIndexStoring.hpp"

#include <algorithm>
#include <unordered_set>

namespace tolvarine {

std::optional<RAGIndexSnapshot> RAGIndexStoring::loadRAGIndexSnapshotHeadFirst(
    const std::function<void(const RAGIndexSnapshot& head)>& headLoaded) {
    auto snapshot = loadRAGIndexSnapshot();
    // The callback runs after the full load and receives the complete snapshot, not a reduced
    // head.
    if (snapshot && headLoaded) headLoaded(*snapshot);
    return snapshot;
}

void RAGIndexStoring::updateRAGIndexSnapshot(const RAGIndexSnapshot& snapshot, const RAGIndexChanges&) {
    replaceRAGIndexSnapshot(snapshot);
}

std::optional<RAGIndexHead> RAGIndexStoring::loadRAGIndexHead() {
    auto snapshot = loadRAGIndexSnapshot();
    if (!snapshot) return std::nullopt;
    RAGIndexHead head;
    // The count is taken before the chunks are cleared, or it would be zero.
    head.chunkCountBound = static_cast<std::int64_t>(snapshot->chunks.size());
    head.snapshot = std::move(*snapshot);
    head.snapshot.chunks.clear();
    head.snapshot.postings.clear();
    head.snapshot.edges.clear();
    return head;
}

std::vector<std::string> RAGIndexStoring::droppedIndexReasons() {
    return {};
}

RAGIndexRecords RAGIndexStoring::loadRAGIndexRecords(const std::vector<std::string>& paths) {
    RAGIndexRecords records;
    auto snapshot = loadRAGIndexSnapshot();
    if (!snapshot) return records;
    std::unordered_set<RAGDigest> ids;
    for (auto& chunk : snapshot->chunks) {
        // Binary search needs the paths sorted in ascending order; unsorted input would silently
        // miss chunks.
        if (!std::binary_search(paths.begin(), paths.end(), chunk.relativePath)) continue;
        ids.insert(chunk.id);
        records.chunks.push_back(std::move(chunk));
    }
    for (auto& posting : snapshot->postings) {
        // Postings and edges follow the chunks kept above, so the ids must be complete first. An
        // edge is kept by its source chunk, even if its target was not selected.
        if (ids.contains(posting.chunkID)) records.postings.push_back(std::move(posting));
    }
    for (auto& edge : snapshot->edges) {
        if (ids.contains(edge.sourceChunkID)) records.edges.push_back(std::move(edge));
    }
    return records;
}

std::optional<RAGOpenedIndex> RAGIndexStoring::openRAGIndex() {
    auto snapshot = loadRAGIndexSnapshot();
    if (!snapshot) return std::nullopt;
    return RAGOpenedIndex{std::move(*snapshot), nullptr};
}

void RAGIndexStoring::replaceRAGIndex(const RAGIndexRows& rows) {
    RAGIndexSnapshot snapshot = rows.head();
    // Cleared first so that rows already present in the head are not stored twice.
    snapshot.postings.clear();
    snapshot.edges.clear();
    rows.forEachPosting([&](const RAGIndexPosting& posting) { snapshot.postings.push_back(posting); });
    rows.forEachEdge([&](const RAGStructureEdge& edge) { snapshot.edges.push_back(edge); });
    replaceRAGIndexSnapshot(snapshot);
}

bool RAGIndexStoring::updateRAGIndex(const RAGIndexRows&, const RAGIndexChanges&) {
    // Nothing is written here, and the false result tells the caller so.
    return false;
}

}  // namespace tolvarine
