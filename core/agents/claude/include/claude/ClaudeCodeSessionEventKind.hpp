// What one event of a streamed Claude Code turn reports.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

/// `completed` and `failed` end a turn.
enum class ClaudeCodeSessionEventKind {
    /// The runner launched the program and wrote the prompt.
    processStarted,
    /// The program's init line: it opened its session.
    sessionStarted,
    assistantDelta,
    toolActivity,
    retrying,
    completed,
    failed,
};

TOLVARINE_ENUM_NAMES(ClaudeCodeSessionEventKind, "processStarted", "sessionStarted", "assistantDelta", "toolActivity",
                     "retrying", "completed", "failed");

}  // namespace tolvarine
