// One goal of a plan: what is to be achieved, how it is recognised, what is out of scope, its priority
// and the evidence it rests on.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/GoalPriority.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvarine {

struct PlanGoal {
    Uuid id{};
    /// The task the goal belongs to; a revision does not restamp it.
    Uuid taskID{};
    /// Trimmed and at most 1,000 characters when made.
    std::string statement{};
    /// Each item at most 500 characters when made, as are the non-goals.
    std::vector<std::string> successCriteria{};
    std::vector<std::string> nonGoals{};
    GoalPriority priority = GoalPriority::medium;
    /// Unique and ascending when made.
    std::vector<Uuid> evidenceSourceIDs{};

    static constexpr std::size_t statementLimit = 1000;
    static constexpr std::size_t itemLimit = 500;

    /// The goal of the given fields: the statement trimmed of white space and line breaks and cut, list
    /// items cut (not trimmed), the evidence ids made unique and sorted. Never fails.
    static PlanGoal make(PlanGoal fields);

    friend bool operator==(const PlanGoal&, const PlanGoal&) = default;
};

void to_json(Json& out, const PlanGoal& goal);
/// Every key is required; values are taken as stored.
void from_json(const Json& in, PlanGoal& goal);

}  // namespace tolvarine
