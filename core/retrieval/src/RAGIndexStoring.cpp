#include "retrieval/RAGIndexStoring.hpp"

#include "retrieval/RAGIndexSnapshot.hpp"

namespace tolvarine {

std::optional<RAGIndexSnapshot> RAGIndexStoring::loadRAGIndexSnapshotHeadFirst(
    const std::function<void(const RAGIndexSnapshot& head)>& headLoaded) {
    auto snapshot = loadRAGIndexSnapshot();
    if (snapshot && headLoaded) headLoaded(*snapshot);
    return snapshot;
}

void RAGIndexStoring::updateRAGIndexSnapshot(const RAGIndexSnapshot& snapshot, const RAGIndexChanges&) {
    replaceRAGIndexSnapshot(snapshot);
}

}  // namespace tolvarine
