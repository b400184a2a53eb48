// What one line of a Claude Code session's transcript holds.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ClaudeCodeSessionTranscriptEntryKind {
    /// Model output.
    assistant,
    /// A note that a tool ran.
    tool,
    /// A lifecycle note made by the transcript.
    system,
};

TOLVARINE_ENUM_NAMES(ClaudeCodeSessionTranscriptEntryKind, "assistant", "tool", "system");

}  // namespace tolvarine
