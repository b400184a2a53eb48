// The four states of a cross-project plan.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

/// `planned` is part of the stored vocabulary only: plans are made `running`. `needsAttention`: a run
/// failed or stayed blocked, the task prompt changed, or the workbench was relaunched mid-plan.
enum class CrossProjectPlanStatus { planned, running, completed, needsAttention };

TOLVARINE_ENUM_NAMES(CrossProjectPlanStatus, "planned", "running", "completed", "needsAttention");

}  // namespace tolvarine
