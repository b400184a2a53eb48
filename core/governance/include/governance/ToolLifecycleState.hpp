// The state of one tool call when its record was made.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ToolLifecycleState { discovered, started, completed, failed, declined, needsInput, unavailable };

TOLVARINE_ENUM_NAMES(ToolLifecycleState, "discovered", "started", "completed", "failed", "declined", "needsInput",
                     "unavailable");

}  // namespace tolvarine
