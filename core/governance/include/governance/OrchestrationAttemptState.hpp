// Where one orchestrated dispatch of a child run stands.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class OrchestrationAttemptState { queued, running, completed, failed, blocked, paused };

TOLVARINE_ENUM_NAMES(OrchestrationAttemptState, "queued", "running", "completed", "failed", "blocked", "paused");

}  // namespace tolvarine
