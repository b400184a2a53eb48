// The kind of agent runtime that executes a run.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ExecutionAdapter { codexAppServer, claudeCode, nativeOrchestrator, harness, stub };

TOLVARINE_ENUM_NAMES(ExecutionAdapter, "codexAppServer", "claudeCode", "nativeOrchestrator", "harness", "stub");

}  // namespace tolvarine
