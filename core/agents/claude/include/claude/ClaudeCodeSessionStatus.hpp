// The state of a task's Claude Code session as its transcript records it.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ClaudeCodeSessionStatus {
    /// No turn has started yet.
    idle,
    running,
    /// The last turn ended with a result.
    completed,
    /// The last turn failed, or was found interrupted at launch.
    failed,
    /// The user cancelled the last turn.
    cancelled,
};

TOLVARINE_ENUM_NAMES(ClaudeCodeSessionStatus, "idle", "running", "completed", "failed", "cancelled");

}  // namespace tolvarine
