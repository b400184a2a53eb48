// Whether an evidence item was given to the model, or why it was left out.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ContextSelectionDisposition {
    selected,
    excludedBudget,
    excludedSensitive,
    excludedStale,
    excludedLowerTrust,
    excludedDuplicate,
};

TOLVARINE_ENUM_NAMES(ContextSelectionDisposition, "selected", "excludedBudget", "excludedSensitive", "excludedStale",
                     "excludedLowerTrust", "excludedDuplicate");

}  // namespace tolvarine
