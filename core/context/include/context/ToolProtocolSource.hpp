// The protocol through which a tool reaches the workbench.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ToolProtocolSource { native, codexAppServer, mcp, dynamicClient, collaboration, claudeCode, unavailable };

TOLVARINE_ENUM_NAMES(ToolProtocolSource, "native", "codexAppServer", "mcp", "dynamicClient", "collaboration",
                     "claudeCode", "unavailable");

}  // namespace tolvarine
