/*
 * Draws the overall result from a run's assertions, decides whether the run may be closed out, and
 * converts the report to and from JSON. Both answers are worked out on each call from the stored
 * assertions, so neither is serialized.
 */
#include "governance/RunEvaluationReport.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// RunEvaluator::evaluate uses the same two task types to mark assertions as required; keep the two
// lists in step.
bool gatesCloseout(TaskType taskType) {
    return taskType == TaskType::implementation || taskType == TaskType::release;
}

}  // namespace

// Looks at required assertions only. A failure outranks notRun wherever it stands: passed, notRun,
// failed gives failed, while passed, notRun gives notRun. With nothing required the result is
// notRun, not passed.
RunAssertionStatus RunEvaluationReport::conclusion() const {
    bool anyRequired = false;
    bool anyNotRun = false;
    for (const auto& assertion : assertions) {
        if (!assertion.required) continue;
        anyRequired = true;
        if (assertion.status == RunAssertionStatus::failed) return RunAssertionStatus::failed;
        if (assertion.status == RunAssertionStatus::notRun) anyNotRun = true;
    }
    if (!anyRequired || anyNotRun) return RunAssertionStatus::notRun;
    return RunAssertionStatus::passed;
}

bool RunEvaluationReport::canCloseout() const {
    if (!gatesCloseout(taskType)) return true;
    // A legacy report of a gating task type cannot close out, whatever its assertions say.
    if (isLegacy) return false;
    return std::all_of(assertions.begin(), assertions.end(), [](const RunEvaluationAssertion& assertion) {
        return !assertion.required || assertion.status == RunAssertionStatus::passed;
    });
}

void to_json(Json& out, const RunEvaluationReport& report) {
    out = Json::object();
    out["id"] = report.id;
    out["runID"] = report.runID;
    out["taskType"] = report.taskType;
    out["assertions"] = json::encode(report.assertions);
    out["generatedAt"] = report.generatedAt;
    out["isLegacy"] = report.isLegacy;
}

void from_json(const Json& in, RunEvaluationReport& report) {
    report.id = json::required<Uuid>(in, "id");
    report.runID = json::required<Uuid>(in, "runID");
    report.taskType = json::required<TaskType>(in, "taskType");
    report.assertions = json::required<std::vector<RunEvaluationAssertion>>(in, "assertions");
    report.generatedAt = json::required<Date>(in, "generatedAt");
    report.isLegacy = json::required<bool>(in, "isLegacy");
}

}  // namespace tolvarine
