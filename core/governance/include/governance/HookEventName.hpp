// The named points of an agent's work at which the hook policy is asked.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class HookEventName { beforeModelInvocation, beforeToolUse, afterToolUse, beforeFileWrite, beforeRelease, stop };

TOLVARINE_ENUM_NAMES(HookEventName, "beforeModelInvocation", "beforeToolUse", "afterToolUse", "beforeFileWrite",
                     "beforeRelease", "stop");

}  // namespace tolvarine
