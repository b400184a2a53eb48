// How much a goal of a plan matters, most important first.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class GoalPriority { critical, high, medium, low };

TOLVARINE_ENUM_NAMES(GoalPriority, "critical", "high", "medium", "low");

}  // namespace tolvarine
