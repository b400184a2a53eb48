// Checks the structure of a plan revision: goals with success criteria, every goal served by a task,
// every task with acceptance checks and only existing dependencies, no dependency cycle, and no path
// owned by two writing tasks.
#pragma once

#include "planning/PlanRevision.hpp"
#include "planning/PlanValidationIssue.hpp"

#include <vector>

namespace tolvarine {

class PlanValidator {
public:
    /// Every issue of the revision's goals and tasks, rule by rule (goal presence, success criteria,
    /// acceptance, goal coverage, missing dependencies, cycles, path ownership); empty when it is sound.
    /// Overlapping paths are reported in byte order of the path. Reads nothing else of the revision and
    /// never fails. Tasks that share an id are taken as one node whose dependencies are all of theirs.
    std::vector<PlanValidationIssue> issues(const PlanRevision& revision) const;
};

}  // namespace tolvarine
