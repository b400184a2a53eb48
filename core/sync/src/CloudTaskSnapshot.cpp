/*
 * Converts the task summary carried as the payload of a sync record to and from JSON.
 * GovernedCloudSyncClient::makeSnapshot fills it from the task, its verification report, the
 * decision ledger and the run control; the same form travels in the upload and comes back inside
 * the remote record.
 */
#include "sync/CloudTaskSnapshot.hpp"

namespace tolvarine {

// syncTask compares a decoded remote payload with the local one, so a field handled in only one of
// these two functions could make equal snapshots look diverged.
void to_json(Json& out, const CloudTaskSnapshot& snapshot) {
    out = Json::object();
    out["title"] = snapshot.title;
    out["taskType"] = snapshot.taskType;
    out["taskState"] = snapshot.taskState;
    out["snapshotUpdatedAtMilliseconds"] = snapshot.snapshotUpdatedAtMilliseconds;
    out["runControlStatus"] = snapshot.runControlStatus;
    out["completedMilestones"] = snapshot.completedMilestones;
    out["totalMilestones"] = snapshot.totalMilestones;
    out["attentionCount"] = snapshot.attentionCount;
    out["pendingApprovalCount"] = snapshot.pendingApprovalCount;
    out["docsStatus"] = snapshot.docsStatus;
    out["versionStatus"] = snapshot.versionStatus;
    out["gitStatus"] = snapshot.gitStatus;
    out["commandEvidenceCount"] = snapshot.commandEvidenceCount;
}

void from_json(const Json& in, CloudTaskSnapshot& snapshot) {
    snapshot.title = json::required<std::string>(in, "title");
    snapshot.taskType = json::required<std::string>(in, "taskType");
    snapshot.taskState = json::required<std::string>(in, "taskState");
    // Milliseconds since 1970 in 64 bits; syncTask compares this number to decide which side is
    // newer.
    snapshot.snapshotUpdatedAtMilliseconds = json::required<std::int64_t>(in, "snapshotUpdatedAtMilliseconds");
    snapshot.runControlStatus = json::required<std::string>(in, "runControlStatus");
    snapshot.completedMilestones = json::required<std::int64_t>(in, "completedMilestones");
    snapshot.totalMilestones = json::required<std::int64_t>(in, "totalMilestones");
    snapshot.attentionCount = json::required<std::int64_t>(in, "attentionCount");
    snapshot.pendingApprovalCount = json::required<std::int64_t>(in, "pendingApprovalCount");
    snapshot.docsStatus = json::required<std::string>(in, "docsStatus");
    snapshot.versionStatus = json::required<std::string>(in, "versionStatus");
    snapshot.gitStatus = json::required<std::string>(in, "gitStatus");
    snapshot.commandEvidenceCount = json::required<std::int64_t>(in, "commandEvidenceCount");
}

}  // namespace tolvarine
