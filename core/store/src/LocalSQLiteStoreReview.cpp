// The store's operations on the tables of diff review and pull requests: reports, review comments,
// pull-request records, remote review comments, check snapshots and remote-action audits, each one
// document under its id.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "review/DiffReviewComment.hpp"
#include "review/DiffReviewReport.hpp"
#include "review/PullRequestCheckSnapshot.hpp"
#include "review/PullRequestRecord.hpp"
#include "review/RemoteActionAudit.hpp"
#include "review/RemoteReviewComment.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::saveDiffReviewReport(const DiffReviewReport& report) {
    // The report is handed over as it stands, unlike an external agent session, which
    // saveExternalAgentSession() first reduces with structuralPersistenceCopy().
    saveDocument(tables::diffReviewReports, report.id, report);
}
std::vector<DiffReviewReport> LocalSQLiteStore::fetchDiffReviewReports() {
    // No argument carries the document type, so it is named here. It has to stay the type that
    // saveDiffReviewReport() writes to the same table.
    return fetchDocuments<DiffReviewReport>(tables::diffReviewReports);
}

void LocalSQLiteStore::saveDiffReviewComment(const DiffReviewComment& comment) {
    // Local comments and remote ones have separate tables, so neither fetch returns the other's
    // rows.
    saveDocument(tables::diffReviewComments, comment.id, comment);
}
std::vector<DiffReviewComment> LocalSQLiteStore::fetchDiffReviewComments() {
    return fetchDocuments<DiffReviewComment>(tables::diffReviewComments);
}

void LocalSQLiteStore::savePullRequestRecord(const PullRequestRecord& record) {
    // runPrivacyScrubs() does not visit this table, so text that must not stay on disk has to be
    // left out of the record before it is saved.
    saveDocument(tables::pullRequestRecords, record.id, record);
}
std::vector<PullRequestRecord> LocalSQLiteStore::fetchPullRequestRecords() {
    return fetchDocuments<PullRequestRecord>(tables::pullRequestRecords);
}

void LocalSQLiteStore::saveRemoteReviewComment(const RemoteReviewComment& comment) {
    saveDocument(tables::remoteReviewComments, comment.id, comment);
}
std::vector<RemoteReviewComment> LocalSQLiteStore::fetchRemoteReviewComments() {
    return fetchDocuments<RemoteReviewComment>(tables::remoteReviewComments);
}

void LocalSQLiteStore::savePullRequestCheckSnapshot(const PullRequestCheckSnapshot& snapshot) {
    // The key is the snapshot's own id, not that of a pull request: two snapshots with different
    // ids are two documents.
    saveDocument(tables::pullRequestCheckSnapshots, snapshot.id, snapshot);
}
std::vector<PullRequestCheckSnapshot> LocalSQLiteStore::fetchPullRequestCheckSnapshots() {
    return fetchDocuments<PullRequestCheckSnapshot>(tables::pullRequestCheckSnapshots);
}

void LocalSQLiteStore::saveRemoteActionAudit(const RemoteActionAudit& audit) {
    saveDocument(tables::remoteActionAudits, audit.id, audit);
}
std::vector<RemoteActionAudit> LocalSQLiteStore::fetchRemoteActionAudits() {
    // The fetch takes no filter, so a caller that wants particular audits picks them out of the
    // result.
    return fetchDocuments<RemoteActionAudit>(tables::remoteActionAudits);
}

}  // namespace tolvarine
