// One tool request that Claude Code refused during a turn (its settings or its permission mode did not
// allow the tool), as its result line reports it.
#pragma once

#include "foundation/Json.hpp"

#include <optional>
#include <string>

namespace tolvarine {

/// Its makers redact and bound the texts; the tool's whole input is never kept.
struct ClaudeCodePermissionDenial {
    /// The tool's name ("Bash", "Write").
    std::string toolName{};
    /// The program's id of the refused tool use.
    std::optional<std::string> toolUseID{};
    /// The command or the path the tool was to work on, when its input named one.
    std::optional<std::string> detail{};

    friend bool operator==(const ClaudeCodePermissionDenial&, const ClaudeCodePermissionDenial&) = default;
};

/// Absent optionals are left out.
void to_json(Json& out, const ClaudeCodePermissionDenial& denial);
/// Requires "toolName".
void from_json(const Json& in, ClaudeCodePermissionDenial& denial);

}  // namespace tolvarine
