// The moments in a task's life at which its plan is checked against what happened.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class TaskCheckTrigger {
    /// A revision was proposed and its models selected.
    contextCompleted,
    /// Before slices run, when a revision is activated, and after an update is approved.
    beforeDispatch,
    /// After the slice waves of a coding run ended, right after `waveCompleted`.
    terminalEvent,
    /// After the slice waves of a coding run ended.
    waveCompleted,
    beforeVerification,
    /// After local verification, with the evaluation's outcome.
    beforeCloseout,
    /// An input of the active plan drifted, or knowledge, a pinned target or the routes changed.
    bindingDrift,
};

TOLVARINE_ENUM_NAMES(TaskCheckTrigger, "contextCompleted", "beforeDispatch", "terminalEvent", "waveCompleted",
                     "beforeVerification", "beforeCloseout", "bindingDrift");

}  // namespace tolvarine
