#include "planning/PlanReconciliation.hpp"

#include <algorithm>

namespace tolvarine {

bool PlanReconciliation::hasBlockingFailure() const {
    return std::ranges::any_of(checks, [](const TaskCheckResult& check) {
        return check.definition.required && check.status != RunAssertionStatus::passed;
    });
}

void to_json(Json& out, const PlanReconciliation& reconciliation) {
    out = Json::object();
    out["checks"] = json::encode(reconciliation.checks);
    json::setOptional(out, "updateProposal", reconciliation.updateProposal);
}

void from_json(const Json& in, PlanReconciliation& reconciliation) {
    json::requireObject(in);
    reconciliation.checks = json::required<std::vector<TaskCheckResult>>(in, "checks");
    reconciliation.updateProposal = json::optional<TaskUpdateProposal>(in, "updateProposal");
}

}  // namespace tolvarine
