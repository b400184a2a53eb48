// The outcome of one run assertion (also of a task check).
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RunAssertionStatus { passed, failed, notRun };

TOLVARINE_ENUM_NAMES(RunAssertionStatus, "passed", "failed", "notRun");

}  // namespace tolvarine
