// How much harm a planned task could do; recorded with its model requirement, not used to select.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelRiskTier { low, medium, high, critical };

TOLVARINE_ENUM_NAMES(ModelRiskTier, "low", "medium", "high", "critical");

}  // namespace tolvarine
