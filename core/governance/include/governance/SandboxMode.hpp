// How an agent run is confined. The resolver only ever produces the first two modes.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class SandboxMode { readOnly, workspaceWrite, dangerFullAccess, externalSandbox };

TOLVARINE_ENUM_NAMES(SandboxMode, "readOnly", "workspaceWrite", "dangerFullAccess", "externalSandbox");

}  // namespace tolvarine
