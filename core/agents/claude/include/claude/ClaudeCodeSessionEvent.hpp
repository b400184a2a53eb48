// One event of a streamed Claude Code turn, from the runner or from one line of the program's output.
#pragma once

#include "claude/ClaudeCodePermissionDenial.hpp"
#include "claude/ClaudeCodeSessionEventKind.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "governance/TokenUsage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// A plain value: its makers redact and bound the text; no raw tool input or output and no prompt text
/// ever travels in it.
struct ClaudeCodeSessionEvent {
    ClaudeCodeSessionEventKind kind = ClaudeCodeSessionEventKind::processStarted;
    /// May be empty.
    std::string text;
    /// A lower-case UUID when the output line carried a valid one; for the runner's events, its plan's id.
    std::optional<std::string> sessionID;
    /// The turn's cost in US dollars as the program reports it (terminal events of a result line only).
    std::optional<double> totalCostUSD;
    std::optional<std::int64_t> durationMilliseconds;
    /// Provider-reported counts; only when the result line reports at least one.
    std::optional<TokenUsage> tokenUsage;
    /// When the event was made on this machine.
    Date createdAt;
    /// The tool requests the program refused during the turn (terminal events of a result line only).
    std::vector<ClaudeCodePermissionDenial> permissionDenials{};

    friend bool operator==(const ClaudeCodeSessionEvent&, const ClaudeCodeSessionEvent&) = default;
};

/// Absent optionals and an empty list of denials are left out.
void to_json(Json& out, const ClaudeCodeSessionEvent& event);
/// Requires "kind", "text" and "createdAt"; the five other keys may be missing.
void from_json(const Json& in, ClaudeCodeSessionEvent& event);

}  // namespace tolvarine
