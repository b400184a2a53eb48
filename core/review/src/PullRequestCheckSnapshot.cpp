/*
 * Writes a check snapshot as a JSON object and reads it back, with the same four keys on both
 * sides. The reader asks for each of them through `json::required`, so a renamed key has to change
 * in both functions.
 */
#include "review/PullRequestCheckSnapshot.hpp"

namespace tolvarine {

void to_json(Json& out, const PullRequestCheckSnapshot& snapshot) {
    out = Json::object();
    out["id"] = json::encode(snapshot.id);
    out["pullRequestRecordID"] = json::encode(snapshot.pullRequestRecordID);
    out["checks"] = json::encode(snapshot.checks);
    out["refreshedAt"] = json::encode(snapshot.refreshedAt);
}

void from_json(const Json& in, PullRequestCheckSnapshot& snapshot) {
    snapshot.id = json::required<Uuid>(in, "id");
    snapshot.pullRequestRecordID = json::required<Uuid>(in, "pullRequestRecordID");
    snapshot.checks = json::required<std::vector<CheckRunSummary>>(in, "checks");
    snapshot.refreshedAt = json::required<Date>(in, "refreshedAt");
}

}  // namespace tolvarine
