// The one way a plan revision becomes active: the plan committer's transaction on the store writer, whose
// outcome comes back to the GUI thread before anything in memory changes.
#include "state/TaskPipelineController.hpp"

#include "planning/CommittedPlanTransition.hpp"
#include "planning/PlanReconciliation.hpp"
#include "planning/PlanTransitionCommitter.hpp"
#include "planning/PlanTransitionPersistenceError.hpp"
#include "planning/TaskCheckCategory.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace tolvarine {
namespace {

/// What the commit gave: the committed transition, or the text of its failure.
struct PlanCommitOutcome {
    std::optional<CommittedPlanTransition> committed;
    std::string error;
};

}  // namespace

bool TaskPipelineController::planTransitionInFlight() const {
    return m_hub.tasks().isClaimed(planTransitionClaim);
}

void TaskPipelineController::commitPlanTransition(std::optional<PlanRevision> superseded, PlanRevision active,
                                                  std::optional<TaskUpdateProposal> resolvedProposal,
                                                  std::function<void(CommittedPlanTransition)> committed,
                                                  std::function<void(std::string)> failed) {
    auto* writer = m_hub.storeWriter();
    if (!writer) {
        try {
            // Without a store the committer refuses, and says so in its own words.
            committed(PlanTransitionCommitter().commit(std::move(superseded), std::move(active),
                                                       std::move(resolvedProposal), nullptr));
        } catch (const std::exception& error) {
            failed(error.what());
        }
        return;
    }
    m_hub.tasks().claim(std::string(planTransitionClaim));
    writer->request<PlanCommitOutcome>(
        [superseded = std::move(superseded), active = std::move(active), resolvedProposal = std::move(resolvedProposal),
         check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) {
            try {
                if (check) check("activatePlanRevision");
                return PlanCommitOutcome{PlanTransitionCommitter().commit(superseded, active, resolvedProposal, &store),
                                         {}};
            } catch (const std::exception& error) {
                // The store rolled the whole transition back; it can be tried again.
                return PlanCommitOutcome{std::nullopt, error.what()};
            }
        },
        m_hub.tasks().deliverer<std::optional<PlanCommitOutcome>>(
            [this, committed = std::move(committed),
             failed = std::move(failed)](std::optional<PlanCommitOutcome> outcome) {
                m_hub.tasks().release(std::string(planTransitionClaim));
                if (outcome && outcome->committed) {
                    committed(std::move(*outcome->committed));
                } else {
                    failed(outcome ? outcome->error : std::string("The plan transition could not be committed."));
                }
            }));
}

void TaskPipelineController::settleCommittedTransition(const CommittedPlanTransition& transition,
                                                       std::string_view eventName, std::string status,
                                                       std::string_view failedCheckPrefix) {
    publishCommittedTransition(transition);
    const auto& active = transition.active;
    selectModels(active);
    reconcileGoalPlan(TaskCheckTrigger::beforeDispatch, std::nullopt);
    retireSettledProposals(active);
    // A revision that fails a required check now cannot be dispatched (and one without a ready model turns
    // stale at the next look): its activation is not reported as a success.
    if (const auto& checks = m_hub.state().planReconciliation) {
        if (const auto* failed = checks->firstBlockingFailure(); failed && failed->planRevisionID == active.id) {
            status = std::string(failedCheckPrefix) + std::string(readableCheckName(failed->definition.category));
        }
    }
    planMultiAgentCodingSurfaces();
    appendAuditEvent(ExecutionAuditEvent{.category = ExecutionEventCategory::orchestration,
                                         .phase = ExecutionEventPhase::completed,
                                         .name = std::string(eventName),
                                         .fingerprint = active.bindingFingerprint()});
    m_hub.saveCurrentState();
    m_hub.set<WorkbenchField::statusMessage>(std::move(status));
}

void TaskPipelineController::retireSettledProposals(const PlanRevision& active) {
    const auto binding = active.bindingFingerprint();
    const auto now = m_hub.now();
    // The reasons that still fail on the activated revision; without its checks (no knowledge) every reason
    // counts as failing.
    const auto& checks = m_hub.state().planReconciliation;
    const bool checked = checks && !checks->checks.empty() && checks->checks.front().planRevisionID == active.id;
    std::unordered_set<std::string> failing;
    if (checked) {
        for (const auto& check : checks->checks) {
            if (check.definition.required && check.status != RunAssertionStatus::passed) {
                failing.insert(check.reasonCode);
            }
        }
    }
    const auto settled = [&](const TaskUpdateProposal& proposal) {
        return checked && std::none_of(proposal.reasonCodes.begin(), proposal.reasonCodes.end(),
                                       [&](const std::string& code) { return failing.contains(code); });
    };
    // The whole-state save that follows an activation writes them, where their base revision is kept.
    m_hub.modify<WorkbenchField::taskUpdateProposals>([&](std::vector<TaskUpdateProposal>& proposals) {
        bool changed = false;
        for (auto& proposal : proposals) {
            const bool based = proposal.baseRevisionID == active.id && proposal.baseBindingFingerprint == binding;
            if (proposal.state != TaskUpdateProposalState::pending || (based && !settled(proposal))) continue;
            proposal.state = TaskUpdateProposalState::stale;
            proposal.resolvedAt = now;
            changed = true;
        }
        return changed;
    });
}

void TaskPipelineController::publishCommittedTransition(const CommittedPlanTransition& transition) {
    m_hub.update<WorkbenchField::goalPlanHistory>([&](std::vector<PlanRevision>& history) {
        std::erase_if(history, [&](const PlanRevision& entry) {
            return entry.id == transition.active.id || (transition.superseded && entry.id == transition.superseded->id);
        });
        if (transition.superseded) history.push_back(*transition.superseded);
        history.push_back(transition.active);
    });
    m_hub.set<WorkbenchField::goalPlanRevision>(transition.active);
}

}  // namespace tolvarine
