// One short line of a Claude Code session's transcript.
#pragma once

#include "claude/ClaudeCodeSessionTranscriptEntryKind.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>

namespace tolvarine {

struct ClaudeCodeSessionTranscriptEntry {
    /// A new random identifier for every entry made.
    Uuid id;
    ClaudeCodeSessionTranscriptEntryKind kind = ClaudeCodeSessionTranscriptEntryKind::system;
    /// Redacted; at most 12,000 characters when made, 24,000 after merging (assistant entries only).
    std::string text;
    /// The time of the event or mark that made the entry; merging does not change it.
    Date createdAt;

    friend bool operator==(const ClaudeCodeSessionTranscriptEntry&, const ClaudeCodeSessionTranscriptEntry&) = default;
};

void to_json(Json& out, const ClaudeCodeSessionTranscriptEntry& entry);
/// Requires all four keys; takes the text as written (no redaction, no cut).
void from_json(const Json& in, ClaudeCodeSessionTranscriptEntry& entry);

}  // namespace tolvarine
