// What a hook point may do: go ahead, go ahead with a warning, or stop.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class HookAction { allow, warn, block };

TOLVARINE_ENUM_NAMES(HookAction, "allow", "warn", "block");

}  // namespace tolvarine
