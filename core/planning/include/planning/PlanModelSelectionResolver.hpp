// Chooses a model for every planned task of a revision, pinning a task's own target over its owner
// role's default binding.
#pragma once

#include "models/RoleModelBinding.hpp"
#include "planning/ModelCapabilityProfile.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/RiskFirstModelOrchestrator.hpp"

#include <vector>

namespace tolvarine {

class PlanModelSelectionResolver {
public:
    explicit PlanModelSelectionResolver(const Clock* clock = nullptr) : m_orchestrator(clock) {}

    /// One record per planned task, in task order. A task's own target pins it (`taskOverride`); else
    /// the target of the first binding of the task's owner role does (`roleDefault`); else the choice is
    /// automatic. Policy allows every candidate. Never fails.
    std::vector<ModelSelectionRecord> select(const PlanRevision& plan,
                                             const std::vector<ModelCapabilityProfile>& candidates,
                                             const std::vector<RoleModelBinding>& roleBindings) const;

private:
    RiskFirstModelOrchestrator m_orchestrator;
};

}  // namespace tolvarine
