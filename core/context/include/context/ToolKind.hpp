// What sort of tool an agent session may call.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ToolKind { command, fileChange, mcp, dynamic, collaboration, model, verification, unknown };

TOLVARINE_ENUM_NAMES(ToolKind, "command", "fileChange", "mcp", "dynamic", "collaboration", "model", "verification",
                     "unknown");

}  // namespace tolvarine
