// Whether one completion gate passed when it was evaluated.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CrossProjectGateResultStatus { passed, failed };

TOLVARINE_ENUM_NAMES(CrossProjectGateResultStatus, "passed", "failed");

}  // namespace tolvarine
