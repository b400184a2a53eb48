// Where a plan update proposal stands. An activation makes stale the pending proposals it leaves without
// their base revision; approval refuses every state but pending.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class TaskUpdateProposalState { pending, approved, rejected, stale };

TOLVARINE_ENUM_NAMES(TaskUpdateProposalState, "pending", "approved", "rejected", "stale");

}  // namespace tolvarine
