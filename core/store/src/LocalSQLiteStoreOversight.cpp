// The store's operations on the chief agent's records: its briefs and decision ledgers, each one document
// under its id.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::saveProjectChiefBrief(const ProjectChiefBrief& brief) {
    saveDocument(tables::projectChiefBriefs, brief.id, brief);
}
std::vector<ProjectChiefBrief> LocalSQLiteStore::fetchProjectChiefBriefs() {
    return fetchDocuments<ProjectChiefBrief>(tables::projectChiefBriefs);
}

void LocalSQLiteStore::saveChiefDecisionLedger(const ChiefDecisionLedger& ledger) {
    saveDocument(tables::chiefDecisionLedgers, ledger.id, ledger);
}
std::vector<ChiefDecisionLedger> LocalSQLiteStore::fetchChiefDecisionLedgers() {
    return fetchDocuments<ChiefDecisionLedger>(tables::chiefDecisionLedgers);
}

}  // namespace tolvarine
