// The supervisor state of a task's persistent agent work, and of each session's checkpoint.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class SupervisorLifecycleState { idle, running, paused, needsAttention, completed, cancelled };

TOLVARINE_ENUM_NAMES(SupervisorLifecycleState, "idle", "running", "paused", "needsAttention", "completed", "cancelled");

}  // namespace tolvarine
