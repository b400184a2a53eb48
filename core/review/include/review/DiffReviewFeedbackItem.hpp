// One review comment offered to the feedback prompt, with its resolution against the current patch.
#pragma once

#include "review/DiffReviewAnchorResolution.hpp"
#include "review/DiffReviewComment.hpp"

namespace tolvarine {

struct DiffReviewFeedbackItem {
    DiffReviewComment comment;
    DiffReviewAnchorResolution anchor;

    friend bool operator==(const DiffReviewFeedbackItem&, const DiffReviewFeedbackItem&) = default;
};

}  // namespace tolvarine
