/*
 * Converts an orchestration plan to JSON and back, with its waves and project runs nested inside
 * it. The waves, runs, planning issues and prompt fingerprint are optional in both directions, and
 * the other fields are required, so the two functions have to agree on which is which.
 */
#include "orchestration/CrossProjectOrchestrationPlan.hpp"

namespace tolvarine {

void to_json(Json& out, const CrossProjectOrchestrationPlan& plan) {
    out = Json::object();
    out["id"] = json::encode(plan.id);
    out["taskID"] = json::encode(plan.taskID);
    out["title"] = plan.title;
    out["projectIDs"] = json::encode(plan.projectIDs);
    out["sessionIDs"] = json::encode(plan.sessionIDs);
    out["maxParallelism"] = plan.maxParallelism;
    out["status"] = json::encode(plan.status);
    json::setOptional(out, "executionWaves", plan.executionWaves);
    json::setOptional(out, "projectRuns", plan.projectRuns);
    json::setOptional(out, "planningIssues", plan.planningIssues);
    json::setOptional(out, "taskPromptFingerprint", plan.taskPromptFingerprint);
    out["createdAt"] = json::encode(plan.createdAt);
    out["updatedAt"] = json::encode(plan.updatedAt);
}

void from_json(const Json& in, CrossProjectOrchestrationPlan& plan) {
    plan.id = json::required<Uuid>(in, "id");
    plan.taskID = json::required<Uuid>(in, "taskID");
    plan.title = json::required<std::string>(in, "title");
    plan.projectIDs = json::required<std::vector<Uuid>>(in, "projectIDs");
    plan.sessionIDs = json::required<std::vector<Uuid>>(in, "sessionIDs");
    // The number is taken as stored, without a range check; the scheduler clamps the value it is
    // given when it builds a schedule.
    plan.maxParallelism = json::required<std::int64_t>(in, "maxParallelism");
    plan.status = json::required<CrossProjectPlanStatus>(in, "status");
    // Optional lists keep two states apart: an unset planningIssues means that none were recorded,
    // while an empty one is a recorded list without entries.
    plan.executionWaves = json::optional<std::vector<CrossProjectExecutionWave>>(in, "executionWaves");
    plan.projectRuns = json::optional<std::vector<CrossProjectProjectRun>>(in, "projectRuns");
    plan.planningIssues = json::optional<std::vector<std::string>>(in, "planningIssues");
    plan.taskPromptFingerprint = json::optional<std::string>(in, "taskPromptFingerprint");
    plan.createdAt = json::required<Date>(in, "createdAt");
    plan.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
