// Where a review comment stands in the current patch.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class DiffReviewAnchorState { file, current, moved, stale, legacy, unavailable };

TOLVARINE_ENUM_NAMES(DiffReviewAnchorState, "file", "current", "moved", "stale", "legacy", "unavailable");

}  // namespace tolvarine
