// Where one task's run stands, as run control sums it up.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RunControlStatus { planning, running, waitingForApproval, needsAttention, readyForCloseout, complete };

TOLVARINE_ENUM_NAMES(RunControlStatus, "planning", "running", "waitingForApproval", "needsAttention",
                     "readyForCloseout", "complete");

}  // namespace tolvarine
