/*
 * Writes a plan transition to the store first and then hands the same revisions and proposal back
 * as the committed result; without a store it throws instead.
 */
#include "planning/PlanTransitionCommitter.hpp"

#include "planning/PlanTransitionPersistenceError.hpp"

#include <utility>

namespace tolvarine {

CommittedPlanTransition PlanTransitionCommitter::commit(std::optional<PlanRevision> superseded, PlanRevision active,
                                                        std::optional<TaskUpdateProposal> resolvedProposal,
                                                        PlanTransitionStoring* store) const {
    if (store == nullptr) {
        throw PlanTransitionPersistenceError(PlanTransitionPersistenceError::Kind::stateStoreUnavailable);
    }
    // Must run before the moves below, which empty the three values; if it throws, no committed
    // transition is returned.
    store->activatePlanRevision(superseded, active, resolvedProposal);
    return CommittedPlanTransition{std::move(superseded), std::move(active), std::move(resolvedProposal)};
}

}  // namespace tolvarine
