// Where one piece of agent work stands: not started, in progress, or one of its three ends.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class AgentWorkState { queued, running, succeeded, failed, skipped };

TOLVARINE_ENUM_NAMES(AgentWorkState, "queued", "running", "succeeded", "failed", "skipped");

}  // namespace tolvarine
