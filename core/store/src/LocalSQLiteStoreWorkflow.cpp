// The store's operations on the tables of local verification and the delivery harness: each report one
// document under its id.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "workflow/HarnessExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::saveVerificationReport(const VerificationReport& report) {
    saveDocument(tables::verificationReports, report.id, report);
}
std::vector<VerificationReport> LocalSQLiteStore::fetchVerificationReports() {
    return fetchDocuments<VerificationReport>(tables::verificationReports);
}

void LocalSQLiteStore::saveHarnessExecutionReport(const HarnessExecutionReport& report) {
    saveDocument(tables::harnessExecutionReports, report.id, report);
}
std::vector<HarnessExecutionReport> LocalSQLiteStore::fetchHarnessExecutionReports() {
    return fetchDocuments<HarnessExecutionReport>(tables::harnessExecutionReports);
}

}  // namespace tolvarine
