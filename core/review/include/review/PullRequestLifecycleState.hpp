// Where a task's pull request stands.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PullRequestLifecycleState { localPreview, branchPushedPRPending, open, closed, merged, needsAttention };

TOLVARINE_ENUM_NAMES(PullRequestLifecycleState, "localPreview", "branchPushedPRPending", "open", "closed", "merged",
                     "needsAttention");

}  // namespace tolvarine
