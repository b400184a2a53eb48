// The streamed pieces of a turn (text and tool-input deltas) read from their lines without building the
// JSON document: almost every line of a long turn is such a piece.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct ClaudeCodeStreamDelta {
    /// event.delta.text of a text delta when it is a string; nothing for every other delta.
    std::optional<std::string> text;
    /// The line's "session_id" when it is a string, unchecked.
    std::optional<std::string> sessionID;

    /// The delta of a line that is one JSON object of type "stream_event" whose event is a
    /// "content_block_delta" with an object "delta". Nothing for every other line, and for a line the
    /// quick reader cannot vouch for: the caller then reads it with the full parser, which reads the same
    /// from a delta line.
    static std::optional<ClaudeCodeStreamDelta> read(std::string_view line);

    friend bool operator==(const ClaudeCodeStreamDelta&, const ClaudeCodeStreamDelta&) = default;
};

}  // namespace tolvarine
