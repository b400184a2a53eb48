// One structural problem of a plan revision, with a sentence for the user and the planned tasks it
// concerns.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/PlanValidationIssueKind.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct PlanValidationIssue {
    PlanValidationIssueKind kind = PlanValidationIssueKind::missingGoal;
    std::string detail{};
    /// Possibly empty.
    std::vector<Uuid> taskIDs{};

    /// The kind's name, ":" and the detail.
    std::string id() const;

    friend bool operator==(const PlanValidationIssue&, const PlanValidationIssue&) = default;
};

/// "kind", "detail" and "taskIDs"; the id is not stored.
void to_json(Json& out, const PlanValidationIssue& issue);
/// All three keys are required.
void from_json(const Json& in, PlanValidationIssue& issue);

}  // namespace tolvarine
