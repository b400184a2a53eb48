// The feedback prompt for an agent, the comments it holds and how many eligible ones did not fit.
#pragma once

#include "foundation/Uuid.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvarine {

struct DiffReviewFeedbackBundle {
    /// Empty when nothing can be sent.
    std::string prompt;
    /// In prompt order.
    std::vector<Uuid> includedCommentIDs;
    std::int64_t omittedCommentCount = 0;

    friend bool operator==(const DiffReviewFeedbackBundle&, const DiffReviewFeedbackBundle&) = default;
};

}  // namespace tolvarine
