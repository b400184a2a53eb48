// What one event of an agent session reports.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CodexAppServerEventKind {
    processStarted,
    threadStarted,
    turnStarted,
    assistantDelta,
    planDelta,
    commandOutput,
    toolStarted,
    toolCompleted,
    contextCompacted,
    needsInput,
    completed,
    failed,
};

TOLVARINE_ENUM_NAMES(CodexAppServerEventKind, "processStarted", "threadStarted", "turnStarted", "assistantDelta",
                     "planDelta", "commandOutput", "toolStarted", "toolCompleted", "contextCompacted", "needsInput",
                     "completed", "failed");

}  // namespace tolvarine
