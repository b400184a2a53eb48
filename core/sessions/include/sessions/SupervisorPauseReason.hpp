// Why a follow-up or a session's checkpoint is paused or needs attention.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class SupervisorPauseReason {
    /// The work was in progress or waiting when the application last quit.
    appRelaunch,
    /// The dispatched turn ended waiting for input, unfinished, or cancelled.
    needsInput,
    failed,
    cancelled,
    /// The session's project folder is gone, it has no thread identity, or its worktree folder is gone.
    missingProject,
    missingThread,
    missingWorktree,
    /// The project policy refused the re-arm.
    policyDenied,
    /// The re-arm failed otherwise, or the session could not be resumed for an automatic dispatch.
    resumeFailed,
};

TOLVARINE_ENUM_NAMES(SupervisorPauseReason, "appRelaunch", "needsInput", "failed", "cancelled", "missingProject",
                     "missingThread", "missingWorktree", "policyDenied", "resumeFailed");

}  // namespace tolvarine
