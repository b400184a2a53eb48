// The outcome of judging one run by its six assertions, with the derived conclusion and closeout.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/TaskType.hpp"
#include "foundation/Uuid.hpp"
#include "governance/RunEvaluationAssertion.hpp"

#include <vector>

namespace tolvarine {

struct RunEvaluationReport {
    Uuid id;
    Uuid runID;
    TaskType taskType = TaskType::question;
    std::vector<RunEvaluationAssertion> assertions;
    Date generatedAt;
    /// A report that may not close out an implementation or release task.
    bool isLegacy = false;

    /// Over the required assertions: `notRun` when there is none, `failed` when any failed, else
    /// `notRun` when any was not run, else `passed`.
    RunAssertionStatus conclusion() const;

    /// Implementation and release tasks close out only on a report that is not legacy and whose
    /// required assertions all passed; every other task type may always close out.
    bool canCloseout() const;

    friend bool operator==(const RunEvaluationReport&, const RunEvaluationReport&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const RunEvaluationReport& report);
void from_json(const Json& in, RunEvaluationReport& report);

}  // namespace tolvarine
