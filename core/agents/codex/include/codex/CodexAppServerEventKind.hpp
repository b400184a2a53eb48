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
    /// A transient failure the agent recovers from by itself (a dropped model connection it retries);
    /// the turn goes on.
    retrying,
};

TOLVARINE_ENUM_NAMES(CodexAppServerEventKind, "processStarted", "threadStarted", "turnStarted", "assistantDelta",
                     "planDelta", "commandOutput", "toolStarted", "toolCompleted", "contextCompacted", "needsInput",
                     "completed", "failed", "retrying");

}  // namespace tolvarine
