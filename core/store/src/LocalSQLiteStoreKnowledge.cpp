// The store's operations on the knowledge-base tables: source references, cards, links and snapshots,
// each one document under its id.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeLink.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "evidence/KnowledgeSourceReference.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

// The source's own id is the row key, so saving again under the same id addresses the same row.
void LocalSQLiteStore::saveKnowledgeSource(const KnowledgeSourceReference& source) {
    saveDocument(tables::knowledgeSources, source.id, source);
}
// Reads the whole table without a filter; a caller that wants a single source picks it from the
// result.
std::vector<KnowledgeSourceReference> LocalSQLiteStore::fetchKnowledgeSources() {
    return fetchDocuments<KnowledgeSourceReference>(tables::knowledgeSources);
}

void LocalSQLiteStore::saveKnowledgeCard(const KnowledgeCard& card) {
    saveDocument(tables::knowledgeCards, card.id, card);
}
std::vector<KnowledgeCard> LocalSQLiteStore::fetchKnowledgeCards() {
    return fetchDocuments<KnowledgeCard>(tables::knowledgeCards);
}

// Names only the link table: whether the things it links are stored is not checked here, so
// callers may save them in either order.
void LocalSQLiteStore::saveKnowledgeLink(const KnowledgeLink& link) {
    saveDocument(tables::knowledgeLinks, link.id, link);
}
std::vector<KnowledgeLink> LocalSQLiteStore::fetchKnowledgeLinks() {
    return fetchDocuments<KnowledgeLink>(tables::knowledgeLinks);
}

// Unlike savePlanRevision, this save starts no retention rule, so snapshots under new ids add up.
void LocalSQLiteStore::saveKnowledgeSnapshot(const KnowledgeSnapshot& snapshot) {
    saveDocument(tables::knowledgeSnapshots, snapshot.id, snapshot);
}
std::vector<KnowledgeSnapshot> LocalSQLiteStore::fetchKnowledgeSnapshots() {
    return fetchDocuments<KnowledgeSnapshot>(tables::knowledgeSnapshots);
}

}  // namespace tolvarine
