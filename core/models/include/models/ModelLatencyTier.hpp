// How fast a model answers, as a class. The cases carry no numbers and have no order.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelLatencyTier { instant, fast, balanced, slow };

TOLVARINE_ENUM_NAMES(ModelLatencyTier, "instant", "fast", "balanced", "slow");

}  // namespace tolvarine
