// What starts one streamed Claude Code turn.
#pragma once

#include "claude/ClaudeCodePermissionMode.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvarine {

/// Checks nothing when made: the runner's plan builder refuses an empty prompt, a missing working
/// folder and a resume id that is not a UUID, in that order.
struct ClaudeCodeSessionRequest {
    /// Untrimmed; the plan builder trims it.
    std::string prompt;
    /// A project root or a managed worktree.
    std::filesystem::path cwd;
    /// None or blank: no "--model".
    std::optional<std::string> model;
    ClaudeCodePermissionMode permissionMode = ClaudeCodePermissionMode::manual;
    /// The session to continue; none starts a new session under a fresh id.
    std::optional<std::string> resumeSessionID;

    friend bool operator==(const ClaudeCodeSessionRequest&, const ClaudeCodeSessionRequest&) = default;
};

}  // namespace tolvarine
