// One Claude Code command line, ready to start, with the form in which it is shown and recorded.
#pragma once

#include "claude/ClaudeCodePermissionMode.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ClaudeCodeRunPlan {
    /// The program's path (or bare name).
    std::string executable;
    /// Every argument in order, without the executable.
    std::vector<std::string> arguments;
    /// Absolute, with "." and ".." removed, except where a symbolic link before a ".." would make that
    /// another folder.
    std::filesystem::path workingDirectory;
    /// The session the turn belongs to: the resume id as the caller gave it, or the new id in lower case.
    std::string sessionID;
    ClaudeCodePermissionMode permissionMode = ClaudeCodePermissionMode::manual;
    /// The prompt for the program's standard input; only a stream-mode plan has one.
    std::optional<std::string> standardInput;

    /// The executable and the arguments joined by single spaces, neither quoted nor escaped, with the
    /// prompt hidden: followed by " < [prompt redacted]" when the prompt goes to standard input, else
    /// with the last argument (the prompt) replaced by "[prompt redacted]".
    std::string evidenceCommand() const;

    friend bool operator==(const ClaudeCodeRunPlan&, const ClaudeCodeRunPlan&) = default;
};

}  // namespace tolvarine
