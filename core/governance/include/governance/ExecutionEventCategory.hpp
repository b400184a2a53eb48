// What a run's ledger event is about.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

// Names the subject of a ledger event; the text names below follow the order of the values, so
// both lists must change together.
enum class ExecutionEventCategory {
    context,
    memory,
    model,
    tool,
    policy,
    sandbox,
    approval,
    orchestration,
    verification,
    evaluation,
    completion,
};

TOLVARINE_ENUM_NAMES(ExecutionEventCategory, "context", "memory", "model", "tool", "policy", "sandbox", "approval",
                     "orchestration", "verification", "evaluation", "completion");

}  // namespace tolvarine
