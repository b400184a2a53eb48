// How hard a model is asked to reason. The cases carry no numbers and have no order.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ReasoningEffort { none, low, medium, high };

TOLVARINE_ENUM_NAMES(ReasoningEffort, "none", "low", "medium", "high");

}  // namespace tolvarine
