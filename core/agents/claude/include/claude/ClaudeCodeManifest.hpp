// What the installation probe found of the Claude Code program. Kept in memory only.
#pragma once

#include "claude/ClaudeCodeAuthenticationStatus.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct ClaudeCodeManifest {
    /// When the probe finished.
    Date generatedAt;
    /// The program path that was probed.
    std::string claudePath;
    /// The first non-blank line of the version probe's output, untrimmed and redacted.
    std::optional<std::string> version;
    ClaudeCodeAuthenticationStatus authenticationStatus = ClaudeCodeAuthenticationStatus::unknown;
    /// The help text mentions "--print", "--resume", "--permission-mode".
    bool printModeAvailable = false;
    bool resumeAvailable = false;
    bool permissionModesAvailable = false;

    /// A version was read and the program offers print mode.
    bool isAvailable() const { return version.has_value() && printModeAvailable; }

    friend bool operator==(const ClaudeCodeManifest&, const ClaudeCodeManifest&) = default;
};

/// `version` is left out when absent.
void to_json(Json& out, const ClaudeCodeManifest& manifest);
/// Requires every key but `version`.
void from_json(const Json& in, ClaudeCodeManifest& manifest);

}  // namespace tolvarine
