// Whether the mandatory part of a context, with the safety reserve, fits into its token budget.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ContextBudgetStatus { ready, budgetExceeded };

TOLVARINE_ENUM_NAMES(ContextBudgetStatus, "ready", "budgetExceeded");

}  // namespace tolvarine
