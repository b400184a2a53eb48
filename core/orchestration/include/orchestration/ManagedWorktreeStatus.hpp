// The stages of a managed worktree's life cycle.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ManagedWorktreeStatus {
    planned,
    /// Only while a creation runs; never the status of a returned record.
    creating,
    ready,
    changesPresent,
    reviewed,
    committed,
    merged,
    /// Refused because the main working tree is dirty.
    blocked,
    /// Removal refused because the worktree has uncommitted changes.
    removalBlocked,
    removed,
    failed,
};

TOLVARINE_ENUM_NAMES(ManagedWorktreeStatus, "planned", "creating", "ready", "changesPresent", "reviewed", "committed",
                     "merged", "blocked", "removalBlocked", "removed", "failed");

}  // namespace tolvarine
