// The progress of one planned task (and of its checkpoint).
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PlannedTaskState { queued, ready, running, needsInput, blocked, succeeded, failed, skipped, paused };

TOLVARINE_ENUM_NAMES(PlannedTaskState, "queued", "ready", "running", "needsInput", "blocked", "succeeded", "failed",
                     "skipped", "paused");

}  // namespace tolvarine
