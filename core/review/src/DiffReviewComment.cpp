/*
 * Keeps a local review comment consistent through its life: normalising, resolving, reopening and
 * recording that it was sent to a session. The side, line and anchor fingerprint belong together,
 * as do the state and the time of resolution, so the methods change them together. The JSON
 * functions copy the fields as they are and do not normalise.
 */
#include "review/DiffReviewComment.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <limits>

namespace tolvarine {

DiffReviewComment DiffReviewComment::normalized(DiffReviewComment comment) {
    if (comment.side == DiffReviewCommentSide::general || !comment.line || *comment.line <= 0) {
        comment.side = DiffReviewCommentSide::general;
        comment.line.reset();
        comment.anchorFingerprint.reset();
    }
    // Redacted before the cut, so that the cut cannot split a secret and hide it from the
    // redactor.
    comment.message = graphemePrefix(SecretRedactor().redact(comment.message).text, messageLimit);
    return comment;
}

void DiffReviewComment::resolve(Date at) {
    state = DiffReviewCommentState::resolved;
    resolvedAt = at;
}

// Only the resolution is undone; the record of earlier dispatches stays.
void DiffReviewComment::reopen() {
    state = DiffReviewCommentState::open;
    resolvedAt.reset();
}

void DiffReviewComment::markDispatched(const Uuid& sessionID, Date at) {
    lastDispatchedSessionID = sessionID;
    lastDispatchedAt = at;
    const auto count = effectiveDispatchCount();
    // Stops at the largest value, because adding one there would be signed overflow, which is
    // undefined.
    dispatchCount = count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
}

void to_json(Json& out, const DiffReviewComment& comment) {
    out = Json::object();
    out["id"] = json::encode(comment.id);
    out["taskID"] = json::encode(comment.taskID);
    out["file"] = comment.file;
    json::setOptional(out, "line", comment.line);
    out["side"] = json::encode(comment.side);
    out["severity"] = json::encode(comment.severity);
    out["message"] = comment.message;
    out["state"] = json::encode(comment.state);
    out["createdAt"] = json::encode(comment.createdAt);
    json::setOptional(out, "resolvedAt", comment.resolvedAt);
    json::setOptional(out, "anchorFingerprint", comment.anchorFingerprint);
    json::setOptional(out, "lastDispatchedAt", comment.lastDispatchedAt);
    json::setOptional(out, "lastDispatchedSessionID", comment.lastDispatchedSessionID);
    json::setOptional(out, "dispatchCount", comment.dispatchCount);
}

void from_json(const Json& in, DiffReviewComment& comment) {
    comment.id = json::required<Uuid>(in, "id");
    comment.taskID = json::required<Uuid>(in, "taskID");
    comment.file = json::required<std::string>(in, "file");
    comment.line = json::optional<std::int64_t>(in, "line");
    comment.side = json::required<DiffReviewCommentSide>(in, "side");
    comment.severity = json::required<DiffReviewCommentSeverity>(in, "severity");
    comment.message = json::required<std::string>(in, "message");
    comment.state = json::required<DiffReviewCommentState>(in, "state");
    comment.createdAt = json::required<Date>(in, "createdAt");
    // Stored independently of `state`; reading does not check that the two agree.
    comment.resolvedAt = json::optional<Date>(in, "resolvedAt");
    comment.anchorFingerprint = json::optional<std::string>(in, "anchorFingerprint");
    comment.lastDispatchedAt = json::optional<Date>(in, "lastDispatchedAt");
    comment.lastDispatchedSessionID = json::optional<Uuid>(in, "lastDispatchedSessionID");
    comment.dispatchCount = json::optional<std::int64_t>(in, "dispatchCount");
}

}  // namespace tolvarine
