// What started an evaluation of a project's completion gates.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

/// `initial`: the evaluation that follows the completion of the project's agent session;
/// `manualRecheck`: one the user asked for.
enum class CrossProjectGateAttemptTrigger { initial, manualRecheck };

TOLVARINE_ENUM_NAMES(CrossProjectGateAttemptTrigger, "initial", "manualRecheck");

}  // namespace tolvarine
