/*
 * Answers whether a reconciliation's checks block progress and converts its checks and optional
 * proposal to and from JSON.
 */
#include "planning/PlanReconciliation.hpp"

#include <algorithm>

namespace tolvarine {

bool PlanReconciliation::hasBlockingFailure() const {
    return firstBlockingFailure() != nullptr;
}

// A required check blocks unless it passed, so notRun blocks as well as failed. The pointer refers
// into checks and lasts only as long as that vector is unchanged.
const TaskCheckResult* PlanReconciliation::firstBlockingFailure() const {
    const auto found = std::ranges::find_if(checks, [](const TaskCheckResult& check) {
        return check.definition.required && check.status != RunAssertionStatus::passed;
    });
    return found == checks.end() ? nullptr : &*found;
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
