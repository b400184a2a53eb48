/*
 * Writes a pull request record as a JSON object and reads it back under the same keys. The number,
 * the URL and the two last-refresh times may be absent and go through the optional helpers in both
 * directions; the remaining fields are required on reading.
 */
#include "review/PullRequestRecord.hpp"

namespace tolvarine {

void to_json(Json& out, const PullRequestRecord& record) {
    out = Json::object();
    out["id"] = json::encode(record.id);
    out["taskID"] = json::encode(record.taskID);
    out["repository"] = json::encode(record.repository);
    json::setOptional(out, "number", record.number);
    json::setOptional(out, "url", record.url);
    out["headBranch"] = record.headBranch;
    out["baseBranch"] = record.baseBranch;
    out["headSHA"] = record.headSHA;
    out["state"] = json::encode(record.state);
    json::setOptional(out, "lastCommentSyncAt", record.lastCommentSyncAt);
    json::setOptional(out, "lastChecksRefreshAt", record.lastChecksRefreshAt);
    out["createdAt"] = json::encode(record.createdAt);
    out["updatedAt"] = json::encode(record.updatedAt);
}

// Fields are assigned one at a time, so a read that throws partway leaves the earlier fields of
// `record` already replaced.
void from_json(const Json& in, PullRequestRecord& record) {
    record.id = json::required<Uuid>(in, "id");
    record.taskID = json::required<Uuid>(in, "taskID");
    record.repository = json::required<GitHubRepositoryIdentity>(in, "repository");
    // Absence is kept rather than turned into 0, because `RemoteActionIntents::checkRefresh`
    // builds a different digest for a record without a number.
    record.number = json::optional<std::int64_t>(in, "number");
    record.url = json::optional<std::string>(in, "url");
    record.headBranch = json::required<std::string>(in, "headBranch");
    record.baseBranch = json::required<std::string>(in, "baseBranch");
    record.headSHA = json::required<std::string>(in, "headSHA");
    record.state = json::required<PullRequestLifecycleState>(in, "state");
    record.lastCommentSyncAt = json::optional<Date>(in, "lastCommentSyncAt");
    record.lastChecksRefreshAt = json::optional<Date>(in, "lastChecksRefreshAt");
    record.createdAt = json::required<Date>(in, "createdAt");
    record.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
