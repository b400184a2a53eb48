// Approval of an update proposal into the next active revision.
#include "planning/PlanReconciler.hpp"

#include "PlanningClock.hpp"

#include "planning/PlanUpdateError.hpp"
#include "planning/PlanValidator.hpp"

#include <limits>

namespace tolvarine {

namespace {

// Adds a new task instead of reopening the completed one, whose history stays intact. It depends
// on the completed task, owns no paths, and asks for a read-only reviewer model without network.
// The context, cost and latency limits are carried over from the completed task.
PlannedTask reverifyTask(const PlannedTask& completed, const Uuid& revisionID) {
    auto acceptance = completed.acceptanceChecks;
    acceptance.emplace_back("Record fresh evidence for the changed acceptance contract.");
    const auto& requirement = completed.modelRequirement;
    return PlannedTask::make(
        {.id = Uuid::random(),
         .planRevisionID = revisionID,
         .title = "Reverify " + completed.title,
         .objective =
             "Reverify the completed task against the approved acceptance change without rewriting its completion "
             "history.",
         .kind = PlannedTaskKind::test,
         .state = PlannedTaskState::queued,
         .owner = AgentRole::reviewer,
         .dependencyIDs = {completed.id},
         .knowledgeCardIDs = completed.knowledgeCardIDs,
         .acceptanceChecks = std::move(acceptance),
         .goalIDs = completed.goalIDs,
         .modelRequirement = ModelRequirement::make({.role = AgentRole::reviewer,
                                                     .minimumReasoning = ReasoningEffort::medium,
                                                     .requiredToolPolicy = ModelToolPolicy::readOnlyContext,
                                                     .requiredSandboxMode = SandboxMode::readOnly,
                                                     .minimumContextTokens = requirement.minimumContextTokens,
                                                     .maximumCostTier = requirement.maximumCostTier,
                                                     .maximumLatencyTier = requirement.maximumLatencyTier,
                                                     .networkAllowed = false,
                                                     .risk = ModelRiskTier::high})});
}

}  // namespace

// Checks the proposal, builds the next revision and returns it with the superseded revision and
// the approved proposal. The arguments are const and the work is done on copies, so a throw at any
// point leaves the caller's plan and proposal as they were. Storing the three results is left to
// the caller.
PlanReconciler::Approval PlanReconciler::approve(const TaskUpdateProposal& proposal, const PlanRevision& current,
                                                 const std::unordered_set<Uuid>& runningTaskIDs) const {
    using Error = PlanUpdateError::Kind;
    if (proposal.state != TaskUpdateProposalState::pending) throw PlanUpdateError(Error::proposalNotPending);
    // The id alone would not reveal a plan that was edited under the same id; the fingerprint
    // covers its content.
    if (proposal.baseRevisionID != current.id || proposal.baseBindingFingerprint != current.bindingFingerprint()) {
        throw PlanUpdateError(Error::staleProposal);
    }
    std::unordered_set<Uuid> affected;
    std::unordered_set<Uuid> acceptanceChanged;
    for (const auto& operation : proposal.operations) {
        affected.insert(operation.affectedTaskIDs.begin(), operation.affectedTaskIDs.end());
        if (operation.kind == TaskUpdateOperationKind::changeAcceptance) {
            acceptanceChanged.insert(operation.affectedTaskIDs.begin(), operation.affectedTaskIDs.end());
        }
    }
    // Replacing a task that is being worked on would separate the run from its definition, so one
    // running task among those affected stops the approval.
    for (const auto& id : affected) {
        if (runningTaskIDs.contains(id)) throw PlanUpdateError(Error::affectedTaskRunning);
    }

    // Starting from a copy keeps the goals, strategy and bindings; only what is set below differs
    // from the current revision.
    auto active = current;
    active.id = Uuid::random();
    // A revision at the largest version has no successor version; its successor keeps it.
    if (active.version < std::numeric_limits<std::int64_t>::max()) ++active.version;
    active.parentRevisionID = current.id;
    active.state = PlanRevisionState::active;
    active.createdAt = planning_detail::now(m_clock);
    active.activatedAt = planning_detail::now(m_clock);
    active.tasks = proposal.replacementTasks;
    // The replacement tasks still carry the id of the revision they were proposed against.
    // Affected tasks that had succeeded are queued to run again, except where the acceptance
    // contract changed: those keep their state and get a reverify task below.
    for (auto& task : active.tasks) {
        task.planRevisionID = active.id;
        if (affected.contains(task.id) && task.state == PlannedTaskState::succeeded &&
            !acceptanceChanged.contains(task.id)) {
            task.state = PlannedTaskState::queued;
        }
    }
    // Loops over the current tasks, not the new list, because push_back on a vector being iterated
    // could invalidate the iterators.
    for (const auto& task : current.tasks) {
        if (acceptanceChanged.contains(task.id) && task.state == PlannedTaskState::succeeded) {
            active.tasks.push_back(reverifyTask(task, active.id));
        }
    }
    // Comes last so that validation sees the complete list, reverify tasks and their dependencies
    // included.
    if (!PlanValidator().issues(active).empty()) throw PlanUpdateError(Error::invalidReplacement);

    auto superseded = current;
    superseded.state = PlanRevisionState::superseded;
    auto approved = proposal;
    approved.state = TaskUpdateProposalState::approved;
    approved.resolvedAt = planning_detail::now(m_clock);
    return Approval{std::move(superseded), std::move(active), std::move(approved)};
}

}  // namespace tolvarine
