// What one span of a trace measures.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class TraceOperation {
    task,
    supervisor,
    modelTurn,
    toolActivity,
    verification,
    diffReview,
    policyEvaluation,
    remotePullRequest,
    regressionReplay,
};

// These names stand in the order of the enumerators above, each spelled like its enumerator, so an
// operation is added, moved or renamed in both lists together.
TOLVARINE_ENUM_NAMES(TraceOperation, "task", "supervisor", "modelTurn", "toolActivity", "verification", "diffReview",
                     "policyEvaluation", "remotePullRequest", "regressionReplay");

}  // namespace tolvarine
