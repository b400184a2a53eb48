// Where in its life the item of a ledger event is.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ExecutionEventPhase { observed, started, completed, failed, needsInput, unavailable };

TOLVARINE_ENUM_NAMES(ExecutionEventPhase, "observed", "started", "completed", "failed", "needsInput", "unavailable");

}  // namespace tolvarine
