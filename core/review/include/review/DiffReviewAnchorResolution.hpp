// Where a review comment stands in the current patch: the state of its anchor and the line to show it at.
#pragma once

#include "foundation/Json.hpp"
#include "review/DiffReviewAnchorState.hpp"
#include "review/DiffReviewCommentSide.hpp"

#include <cstdint>
#include <optional>

namespace tolvarine {

struct DiffReviewAnchorResolution {
    DiffReviewAnchorState state = DiffReviewAnchorState::unavailable;
    /// The side on which `line` is read.
    DiffReviewCommentSide side = DiffReviewCommentSide::general;
    /// Absent for `file`.
    std::optional<std::int64_t> line;

    friend bool operator==(const DiffReviewAnchorResolution&, const DiffReviewAnchorResolution&) = default;
};

void to_json(Json& out, const DiffReviewAnchorResolution& resolution);
/// `line` may be missing; `state` and `side` are required.
void from_json(const Json& in, DiffReviewAnchorResolution& resolution);

}  // namespace tolvarine
