// Keeps a task's plan bound to what happened: at fixed trigger points it checks a revision against the
// current knowledge, context, model selections and progress, proposes an update when a required check
// fails, and approval turns a pending update proposal and the active revision into the next one.
#pragma once

#include "context/ContextManifest.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlanReconciliation.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskCheckTrigger.hpp"
#include "planning/TaskUpdateProposal.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvarine {

class PlanReconciler {
public:
    /// Stamps what it makes with `clock`'s time (the system's when null); the clock must outlive it.
    explicit PlanReconciler(const Clock* clock = nullptr) : m_clock(clock) {}

    /// The eight task checks of `plan` at `trigger`, in category order, and an update proposal when a
    /// required one failed. Knowledge passes when its fingerprint is the plan's and it holds no conflict;
    /// policy and sandbox only when `contextManifest` is given and matches the plan's context, policy,
    /// tool catalog and sandbox; models when every planned task's latest selection is ready; the
    /// evaluation is required only before closeout. At a terminal event the proposal adds a repair task
    /// for the first failed task. Reads the clock and draws ids; changes none of its arguments and never
    /// fails.
    PlanReconciliation reconcile(const PlanRevision& plan, const KnowledgeSnapshot& knowledge,
                                 const ContextManifest* contextManifest,
                                 const std::vector<ModelSelectionRecord>& modelSelections, TaskCheckTrigger trigger,
                                 std::optional<bool> evaluationPassed) const;

    /// The title of the task that repairs a failed task of this title: "Repair " and the title, cut to a
    /// planned task's 240 characters. A repair task is recognised by exactly this title, so a failed task
    /// with a long title is repaired once, not again at every check.
    static std::string repairTitle(std::string_view failedTitle);

    /// The failed tasks of `plan` that no task of kind repair with their repair title answers, in plan order:
    /// while there is one, the acceptance evidence does not hold.
    static std::vector<const PlannedTask*> unrepairedFailures(const PlanRevision& plan);

    /// The tasks of `plan` that are not settled, in plan order: settled are the succeeded and skipped tasks,
    /// and a failed one whose repair task succeeded. Before closeout every task must be settled.
    static std::vector<const PlannedTask*> unsettledTasks(const PlanRevision& plan);

    /// What an approval yields; nothing is stored until the three are committed together.
    struct Approval {
        /// The current revision, superseded.
        PlanRevision superseded;
        /// The next revision, active: the proposal's replacement tasks, requeued where an operation
        /// touched a succeeded task, then one reverify task per succeeded task whose acceptance changed.
        PlanRevision active;
        /// The proposal, approved.
        TaskUpdateProposal proposal;

        friend bool operator==(const Approval&, const Approval&) = default;
    };

    /// Approves `proposal` against `current`, the active revision. Throws PlanUpdateError: a proposal
    /// that is not pending, one made against another revision or another binding of it, one whose
    /// operations name a task in `runningTaskIDs`, or a resulting task graph with validation issues.
    /// Changes none of its arguments.
    Approval approve(const TaskUpdateProposal& proposal, const PlanRevision& current,
                     const std::unordered_set<Uuid>& runningTaskIDs) const;

private:
    const Clock* m_clock = nullptr;
};

}  // namespace tolvarine
