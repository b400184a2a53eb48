// The type of work of one planned task. The planner builds the first seven; repair tasks come from
// reconciliation.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PlannedTaskKind { discovery, contract, implementation, test, documentation, review, integration, repair };

TOLVARINE_ENUM_NAMES(PlannedTaskKind, "discovery", "contract", "implementation", "test", "documentation", "review",
                     "integration", "repair");

}  // namespace tolvarine
