// Where a plan update proposal stands. No operation makes a proposal stale; approval refuses every state
// but pending.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class TaskUpdateProposalState { pending, approved, rejected, stale };

TOLVARINE_ENUM_NAMES(TaskUpdateProposalState, "pending", "approved", "rejected", "stale");

}  // namespace tolvarine
