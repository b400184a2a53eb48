/*
 * Brings a plan goal's text and lists into a bounded, canonical form and converts goals to and
 * from JSON. New goals pass through make, while from_json fills the fields directly and keeps the
 * stored values as they are.
 */
#include "planning/PlanGoal.hpp"

#include "PlanningLists.hpp"

#include "foundation/Text.hpp"

#include <utility>

namespace tolvarine {

using planning_detail::cutEach;

PlanGoal PlanGoal::make(PlanGoal fields) {
    // Trimming comes before the cut so that leading blanks do not use up the limit. If the limit
    // were 5, " abcdef" would give "abcde"; cutting first would leave only "abcd".
    fields.statement = graphemePrefix(trimmed(fields.statement), statementLimit);
    fields.successCriteria = cutEach(std::move(fields.successCriteria), itemLimit);
    fields.nonGoals = cutEach(std::move(fields.nonGoals), itemLimit);
    fields.evidenceSourceIDs = planning_detail::uniqueSorted(std::move(fields.evidenceSourceIDs));
    return fields;
}

void to_json(Json& out, const PlanGoal& goal) {
    out = Json::object();
    out["id"] = json::encode(goal.id);
    out["taskID"] = json::encode(goal.taskID);
    out["statement"] = goal.statement;
    out["successCriteria"] = json::encode(goal.successCriteria);
    out["nonGoals"] = json::encode(goal.nonGoals);
    out["priority"] = json::encode(goal.priority);
    out["evidenceSourceIDs"] = json::encode(goal.evidenceSourceIDs);
}

void from_json(const Json& in, PlanGoal& goal) {
    json::requireObject(in);
    goal.id = json::required<Uuid>(in, "id");
    goal.taskID = json::required<Uuid>(in, "taskID");
    goal.statement = json::required<std::string>(in, "statement");
    goal.successCriteria = json::required<std::vector<std::string>>(in, "successCriteria");
    goal.nonGoals = json::required<std::vector<std::string>>(in, "nonGoals");
    goal.priority = json::required<GoalPriority>(in, "priority");
    goal.evidenceSourceIDs = json::required<std::vector<Uuid>>(in, "evidenceSourceIDs");
}

}  // namespace tolvarine
