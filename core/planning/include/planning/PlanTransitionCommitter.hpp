// Writes a plan activation or an approved update to the store as one transaction, and hands the
// transition back only once it is stored, so the workbench changes its plan state only after the store
// holds it.
#pragma once

#include "planning/CommittedPlanTransition.hpp"
#include "planning/PlanTransitionStoring.hpp"

#include <optional>

namespace tolvarine {

class PlanTransitionCommitter {
public:
    /// The three values, unchanged, once the store committed them together. Throws
    /// PlanTransitionPersistenceError `stateStoreUnavailable` without a store (nothing is written), and
    /// the store's own error, unchanged, when its transaction failed (nothing is stored). Sets no state,
    /// time or version itself.
    CommittedPlanTransition commit(std::optional<PlanRevision> superseded, PlanRevision active,
                                   std::optional<TaskUpdateProposal> resolvedProposal,
                                   PlanTransitionStoring* store) const;
};

}  // namespace tolvarine
