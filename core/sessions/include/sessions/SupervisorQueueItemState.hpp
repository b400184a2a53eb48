// Where a queued follow-up stands.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class SupervisorQueueItemState { queued, dispatching, paused, needsAttention, completed, cancelled };

TOLVARINE_ENUM_NAMES(SupervisorQueueItemState, "queued", "dispatching", "paused", "needsAttention", "completed",
                     "cancelled");

}  // namespace tolvarine
