// Keeps a task's plan bound to what happened: approval turns a pending update proposal and the active
// revision into the next active revision.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskUpdateProposal.hpp"

#include <unordered_set>

namespace tolvarine {

class PlanReconciler {
public:
    /// Stamps what it makes with `clock`'s time (the system's when null); the clock must outlive it.
    explicit PlanReconciler(const Clock* clock = nullptr) : m_clock(clock) {}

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
