/*
 * Stores where a comment's anchor was found, as state, side and line, in JSON and reads it back;
 * the line is optional because a comment on the whole file has none.
 */
#include "review/DiffReviewAnchorResolution.hpp"

namespace tolvarine {

void to_json(Json& out, const DiffReviewAnchorResolution& resolution) {
    out = Json::object();
    out["state"] = json::encode(resolution.state);
    out["side"] = json::encode(resolution.side);
    json::setOptional(out, "line", resolution.line);
}

void from_json(const Json& in, DiffReviewAnchorResolution& resolution) {
    resolution.state = json::required<DiffReviewAnchorState>(in, "state");
    resolution.side = json::required<DiffReviewCommentSide>(in, "side");
    resolution.line = json::optional<std::int64_t>(in, "line");
}

}  // namespace tolvarine
