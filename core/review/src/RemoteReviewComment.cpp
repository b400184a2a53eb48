/*
 * Brings a remote review comment into its redacted and bounded form, gives the body without its
 * markers, and converts comments to and from JSON. Of these functions only `normalized` redacts,
 * shortens and fills in a missing fingerprint. `from_json` restores the fields as stored and does
 * not run it.
 */
#include "review/RemoteReviewComment.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "review/RemoteActionFingerprint.hpp"
#include "review/ReviewCommentMarker.hpp"

namespace tolvarine {

RemoteReviewComment RemoteReviewComment::normalized(RemoteReviewComment comment) {
    const SecretRedactor redactor;
    // Redacting before the cut lets the redactor see a secret whole, even one that crosses
    // `bodyLimit`.
    comment.body = graphemePrefix(redactor.redact(comment.body).text, bodyLimit);
    if (comment.author) comment.author = graphemePrefix(redactor.redact(*comment.author).text, authorLimit);
    // Taken before the path is cut, so that two paths alike up to `pathLimit` but different after
    // it still give different fingerprints.
    const auto fullPath = comment.path.value_or(std::string());
    if (comment.path) comment.path = graphemePrefix(*comment.path, pathLimit);
    if (comment.url) comment.url = graphemePrefix(*comment.url, urlLimit);
    // A fingerprint that is already present is kept, even when the body was changed just above. A
    // new one covers the body as redacted and shortened, not as received. An absent path, line or
    // side counts as an empty part, so an absent side and an empty one give the same value.
    if (comment.contentFingerprint.empty()) {
        comment.contentFingerprint = RemoteActionFingerprint::value(
            {comment.body, fullPath, comment.line ? std::to_string(*comment.line) : std::string(),
             comment.side.value_or(std::string())});
    }
    return comment;
}

// `body` itself keeps its marker, so `ReviewCommentMarker::find` can still read the local
// comment's id from it; only the returned copy is stripped.
std::string RemoteReviewComment::shownBody() const {
    return ReviewCommentMarker::removedFrom(body);
}

void to_json(Json& out, const RemoteReviewComment& comment) {
    out = Json::object();
    out["id"] = json::encode(comment.id);
    out["pullRequestRecordID"] = json::encode(comment.pullRequestRecordID);
    out["origin"] = json::encode(comment.origin);
    json::setOptional(out, "localCommentID", comment.localCommentID);
    json::setOptional(out, "remoteCommentID", comment.remoteCommentID);
    json::setOptional(out, "author", comment.author);
    out["body"] = comment.body;
    json::setOptional(out, "path", comment.path);
    json::setOptional(out, "line", comment.line);
    json::setOptional(out, "side", comment.side);
    out["contentFingerprint"] = comment.contentFingerprint;
    out["createdAt"] = json::encode(comment.createdAt);
    json::setOptional(out, "remoteReviewID", comment.remoteReviewID);
    json::setOptional(out, "url", comment.url);
}

void from_json(const Json& in, RemoteReviewComment& comment) {
    comment.id = json::required<Uuid>(in, "id");
    comment.pullRequestRecordID = json::required<Uuid>(in, "pullRequestRecordID");
    comment.origin = json::required<RemoteReviewCommentOrigin>(in, "origin");
    comment.localCommentID = json::optional<Uuid>(in, "localCommentID");
    comment.remoteCommentID = json::optional<std::int64_t>(in, "remoteCommentID");
    comment.author = json::optional<std::string>(in, "author");
    comment.body = json::required<std::string>(in, "body");
    comment.path = json::optional<std::string>(in, "path");
    comment.line = json::optional<std::int64_t>(in, "line");
    comment.side = json::optional<std::string>(in, "side");
    comment.contentFingerprint = json::required<std::string>(in, "contentFingerprint");
    comment.createdAt = json::required<Date>(in, "createdAt");
    comment.remoteReviewID = json::optional<std::int64_t>(in, "remoteReviewID");
    comment.url = json::optional<std::string>(in, "url");
}

}  // namespace tolvarine
