// The six dimensions a run is judged on; the raw values are display texts.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RunEvaluationDimension { context, toolProtocol, orchestration, sandbox, memory, observability };

TOLVARINE_ENUM_NAMES(RunEvaluationDimension, "Context", "Tool Protocol", "Orchestration", "Sandbox", "Memory",
                     "Observability");

}  // namespace tolvarine
