// The one write a committed plan transition makes, which the per-project state store implements; the
// committer sits below the store and so cannot name it.
#pragma once

#include <optional>

namespace tolvarine {

struct PlanRevision;
struct TaskUpdateProposal;

class PlanTransitionStoring {
public:
    virtual ~PlanTransitionStoring() = default;

    /// In one immediate transaction: writes the superseded revision (when given), the active revision
    /// with its goals and planned tasks, and the resolved proposal (when given), then applies the
    /// plan-revision and proposal retention of the active revision's task. Either all of it is stored or,
    /// when it throws, nothing of it: the store is as it was before the call.
    virtual void activatePlanRevision(const std::optional<PlanRevision>& superseded, const PlanRevision& active,
                                      const std::optional<TaskUpdateProposal>& resolvedProposal) = 0;

protected:
    PlanTransitionStoring() = default;
    PlanTransitionStoring(const PlanTransitionStoring&) = default;
    PlanTransitionStoring& operator=(const PlanTransitionStoring&) = default;
};

}  // namespace tolvarine
