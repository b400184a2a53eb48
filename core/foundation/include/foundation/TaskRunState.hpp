// The fixed line of stages a task walks forward, one step at a time.
#pragma once

#include "foundation/EnumNames.hpp"

#include <vector>

namespace tolvarine {

enum class TaskRunState {
    intake,
    context,
    plan,
    approval,
    execution,
    review,
    docsCheck,
    verification,
    releaseSync,
    closeout,
};

TOLVARINE_ENUM_NAMES(TaskRunState, "intake", "context", "plan", "approval", "execution", "review", "docsCheck",
                     "verification", "releaseSync", "closeout");

/// True exactly when `to` is the current stage or the next one.
constexpr bool canTransition(TaskRunState from, TaskRunState to) {
    const auto position = static_cast<int>(from);
    const auto target = static_cast<int>(to);
    return target == position || target == position + 1;
}

}  // namespace tolvarine
