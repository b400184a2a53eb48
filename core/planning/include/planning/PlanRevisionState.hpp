// Where one revision of a task's plan stands. Only an active revision may dispatch work.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PlanRevisionState {
    /// Made by the planner, awaiting activation or rejection.
    proposed,
    /// The revision that governs the task.
    active,
    /// Its inputs changed since it was made; the task needs a new revision.
    stale,
    /// Replaced by a later active revision.
    superseded,
    /// Refused by the user; never became active.
    rejected,
};

TOLVARINE_ENUM_NAMES(PlanRevisionState, "proposed", "active", "stale", "superseded", "rejected");

}  // namespace tolvarine
