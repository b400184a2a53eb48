/*
 * Picks a model for each task of a plan, in task order, by settling which target is pinned and
 * handing the choice to the orchestrator.
 */
#include "planning/PlanModelSelectionResolver.hpp"

#include <algorithm>

namespace tolvarine {

std::vector<ModelSelectionRecord> PlanModelSelectionResolver::select(
    const PlanRevision& plan, const std::vector<ModelCapabilityProfile>& candidates,
    const std::vector<RoleModelBinding>& roleBindings) const {
    std::vector<ModelSelectionRecord> records;
    records.reserve(plan.tasks.size());
    // Computed once, since it hashes the whole plan and is the same for each task.
    const auto planFingerprint = plan.bindingFingerprint();
    for (const auto& task : plan.tasks) {
        std::optional<std::string> pin;
        auto source = ModelBindingSource::automatic;
        // The task's own target outranks its role's binding. A binding without a target leaves the
        // choice automatic.
        if (task.modelTargetID) {
            pin = task.modelTargetID;
            source = ModelBindingSource::taskOverride;
        } else if (const auto binding = std::ranges::find(roleBindings, task.owner, &RoleModelBinding::role);
                   binding != roleBindings.end() && binding->targetID) {
            pin = binding->targetID;
            source = ModelBindingSource::roleDefault;
        }
        records.push_back(m_orchestrator.select(task, plan, planFingerprint, candidates, true, pin, source));
    }
    return records;
}

}  // namespace tolvarine
