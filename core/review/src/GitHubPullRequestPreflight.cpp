/*
 * Prepares the preview of a push and pull request, turns it into the intent that gets approved,
 * and converts it to and from JSON. The intent's fingerprint ties the steps together:
 * createPullRequest compares the approved one with that of the given preview and of a live one. A
 * changed title, body or commit therefore needs a new approval.
 */
#include "review/GitHubPullRequestPreflight.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "review/RemoteActionFingerprint.hpp"

namespace tolvarine {

GitHubPullRequestPreflight GitHubPullRequestPreflight::sanitized(GitHubPullRequestPreflight preview) {
    const SecretRedactor redactor;
    // The range is only cut, while the summary, title and body are also redacted.
    preview.commitRange = graphemePrefix(preview.commitRange, commitRangeLimit);
    if (preview.commitSummary.size() > commitSummaryLineCount) preview.commitSummary.resize(commitSummaryLineCount);
    // Redaction comes before the cut, since a secret shortened by the limit might no longer be
    // recognised.
    for (auto& line : preview.commitSummary) line = graphemePrefix(redactor.redact(line).text, commitSummaryLineLimit);
    preview.title = graphemePrefix(redactor.redact(preview.title).text, titleLimit);
    preview.body = graphemePrefix(redactor.redact(preview.body).text, bodyLimit);
    return preview;
}

// The id and date are new at each call, so matching fingerprints can rest only on the other
// fields. The remote URL and the clean flag are not part of the intent.
RemoteActionIntent GitHubPullRequestPreflight::intent(std::string policyHash) const {
    std::vector<std::string> payload{title, body, commitRange};
    // Order counts: the three fixed texts come first, then the summary lines, so two lines make a
    // payload of five.
    payload.insert(payload.end(), commitSummary.begin(), commitSummary.end());
    return RemoteActionIntent{
        Uuid::random(), RemoteActionKind::pushAndCreatePullRequest, repository.slug(),     headBranch,   baseBranch,
        headSHA,        RemoteActionFingerprint::value(payload),    std::move(policyHash), currentDate()};
}

void to_json(Json& out, const GitHubPullRequestPreflight& preview) {
    out = Json::object();
    out["repository"] = json::encode(preview.repository);
    out["remoteURL"] = preview.remoteURL;
    out["headBranch"] = preview.headBranch;
    out["baseBranch"] = preview.baseBranch;
    out["headSHA"] = preview.headSHA;
    out["commitRange"] = preview.commitRange;
    out["commitSummary"] = json::encode(preview.commitSummary);
    out["title"] = preview.title;
    out["body"] = preview.body;
    out["workingTreeClean"] = preview.workingTreeClean;
}

void from_json(const Json& in, GitHubPullRequestPreflight& preview) {
    preview.repository = json::required<GitHubRepositoryIdentity>(in, "repository");
    preview.remoteURL = json::required<std::string>(in, "remoteURL");
    preview.headBranch = json::required<std::string>(in, "headBranch");
    preview.baseBranch = json::required<std::string>(in, "baseBranch");
    preview.headSHA = json::required<std::string>(in, "headSHA");
    preview.commitRange = json::required<std::string>(in, "commitRange");
    preview.commitSummary = json::required<std::vector<std::string>>(in, "commitSummary");
    preview.title = json::required<std::string>(in, "title");
    preview.body = json::required<std::string>(in, "body");
    preview.workingTreeClean = json::required<bool>(in, "workingTreeClean");
}

}  // namespace tolvarine
