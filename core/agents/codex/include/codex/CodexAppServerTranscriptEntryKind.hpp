// What one line of an agent session's transcript is.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CodexAppServerTranscriptEntryKind {
    /// The agent's message text.
    assistant,
    /// The agent's plan text.
    plan,
    /// A note on command or tool activity.
    command,
    /// A note on the session itself: start, thread, turn, compaction, tool completion, end, failure, a
    /// request for input, cancellation.
    system,
};

TOLVARINE_ENUM_NAMES(CodexAppServerTranscriptEntryKind, "assistant", "plan", "command", "system");

}  // namespace tolvarine
