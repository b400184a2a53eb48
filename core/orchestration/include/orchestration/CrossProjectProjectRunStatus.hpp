// Where one project stands inside a cross-project plan.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CrossProjectProjectRunStatus { queued, running, verifying, completed, needsAttention, blocked };

TOLVARINE_ENUM_NAMES(CrossProjectProjectRunStatus, "queued", "running", "verifying", "completed", "needsAttention",
                     "blocked");

}  // namespace tolvarine
