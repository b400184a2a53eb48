// The type of work of one planned task. The planner builds the first seven; repair tasks come from
// reconciliation.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PlannedTaskKind { discovery, contract, implementation, test, documentation, review, integration, repair };

TOLVARINE_ENUM_NAMES(PlannedTaskKind, "discovery", "contract", "implementation", "test", "documentation", "review",
                     "integration", "repair");

/// Whether a planned task of this kind is carried out by a model (the others run deterministic commands).
constexpr bool isModelTaskKind(PlannedTaskKind kind) {
    switch (kind) {
        case PlannedTaskKind::discovery:
        case PlannedTaskKind::contract:
        case PlannedTaskKind::implementation:
        case PlannedTaskKind::review:
        case PlannedTaskKind::repair:
            return true;
        case PlannedTaskKind::test:
        case PlannedTaskKind::documentation:
        case PlannedTaskKind::integration:
            return false;
    }
    return false;
}

}  // namespace tolvarine
