// Which numbering a review comment's line uses, or the whole file.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

// `new` is a C++ keyword, so the new side's case is `newSide`; its name is still "new".
enum class DiffReviewCommentSide { old, newSide, general };

TOLVARINE_ENUM_NAMES(DiffReviewCommentSide, "old", "new", "general");

}  // namespace tolvarine
