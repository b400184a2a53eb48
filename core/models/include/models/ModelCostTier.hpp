// What a model costs, as a class. The cases carry no numbers and have no order.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelCostTier { freeLocal, low, medium, high };

TOLVARINE_ENUM_NAMES(ModelCostTier, "freeLocal", "low", "medium", "high");

}  // namespace tolvarine
