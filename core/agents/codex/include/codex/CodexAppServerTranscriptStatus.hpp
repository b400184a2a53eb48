// The state of an agent session as its transcript records it.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CodexAppServerTranscriptStatus {
    idle,
    running,
    completed,
    failed,
    cancelled,
    needsInput,
};

TOLVARINE_ENUM_NAMES(CodexAppServerTranscriptStatus, "idle", "running", "completed", "failed", "cancelled",
                     "needsInput");

}  // namespace tolvarine
