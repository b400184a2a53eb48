// The store's operations on the managed worktree records and the combined review reports, each one
// document under its id.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/ManagedWorktree.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::saveManagedWorktree(const ManagedWorktree& worktree) {
    saveDocument(tables::managedWorktrees, worktree.id, worktree);
}
std::vector<ManagedWorktree> LocalSQLiteStore::fetchManagedWorktrees() {
    return fetchDocuments<ManagedWorktree>(tables::managedWorktrees);
}

void LocalSQLiteStore::saveCombinedDiffReviewReport(const CombinedDiffReviewReport& report) {
    saveDocument(tables::combinedDiffReviewReports, report.id, report);
}
std::vector<CombinedDiffReviewReport> LocalSQLiteStore::fetchCombinedDiffReviewReports() {
    return fetchDocuments<CombinedDiffReviewReport>(tables::combinedDiffReviewReports);
}

}  // namespace tolvarine
