// The one next step run control recommends for a task.
#pragma once

#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

enum class RunRecommendedActionKind {
    collectContext,
    createPlan,
    runSlices,
    verify,
    respondToAgent,
    reviewApproval,
    resolveAttention,
    closeout,
    monitor,
};

TOLVARINE_ENUM_NAMES(RunRecommendedActionKind, "collectContext", "createPlan", "runSlices", "verify", "respondToAgent",
                     "reviewApproval", "resolveAttention", "closeout", "monitor");

struct RunRecommendedAction {
    RunRecommendedActionKind kind = RunRecommendedActionKind::monitor;
    std::string title;
    std::string detail;
    /// True when the workbench can carry the step out itself.
    bool isExecutable = false;

    friend bool operator==(const RunRecommendedAction&, const RunRecommendedAction&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const RunRecommendedAction& action);
void from_json(const Json& in, RunRecommendedAction& action);

}  // namespace tolvarine
