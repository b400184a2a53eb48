// Whether a review comment still asks for work.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class DiffReviewCommentState { open, resolved };

TOLVARINE_ENUM_NAMES(DiffReviewCommentState, "open", "resolved");

}  // namespace tolvarine
