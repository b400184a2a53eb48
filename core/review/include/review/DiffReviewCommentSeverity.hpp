// How much a review comment weighs.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class DiffReviewCommentSeverity { note, warning, blocking };

TOLVARINE_ENUM_NAMES(DiffReviewCommentSeverity, "note", "warning", "blocking");

}  // namespace tolvarine
