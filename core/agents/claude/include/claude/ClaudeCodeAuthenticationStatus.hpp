// Whether the Claude Code program is signed in, as far as its status probe tells.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ClaudeCodeAuthenticationStatus {
    /// The status probe succeeded and reported a signed-in user.
    authenticated,
    /// The probe reported no signed-in user, or ended with a non-zero exit code or a time-out.
    unauthenticated,
    /// The probe failed to start, or its output was not a readable status.
    unknown,
    /// No executable file at the program path; nothing was probed.
    unavailable,
};

TOLVARINE_ENUM_NAMES(ClaudeCodeAuthenticationStatus, "authenticated", "unauthenticated", "unknown", "unavailable");

}  // namespace tolvarine
