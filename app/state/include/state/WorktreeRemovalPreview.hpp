// What removing one managed worktree would delete, or what blocks it, listed before the user confirms the
// removal: the orchestration workspace shows it, and the removal hands its fingerprint back.
#pragma once

#include "foundation/Uuid.hpp"
#include "orchestration/WorktreeRemovalListing.hpp"

namespace tolvarine {

struct WorktreeRemovalPreview {
    Uuid worktreeID;
    WorktreeRemovalListing listing;

    friend bool operator==(const WorktreeRemovalPreview&, const WorktreeRemovalPreview&) = default;
};

}  // namespace tolvarine
