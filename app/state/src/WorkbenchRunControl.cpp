/*
 * Turns the workbench state into the inputs of RunControlSnapshotBuilder and returns the snapshot
 * it builds. Optional records are handed over as pointers, null when the record is absent.
 */
#include "state/WorkbenchRunControl.hpp"

#include "oversight/RunControlSnapshotBuilder.hpp"
#include "state/WorkbenchState.hpp"

namespace tolvarine {

namespace {

template <typename Record>
const Record* presentOrNull(const std::optional<Record>& record) {
    // Points into the optional itself, so the pointer lasts only while the state lives and that
    // optional keeps its value.
    return record ? &*record : nullptr;
}

}  // namespace

RunControlSnapshot WorkbenchRunControl::snapshot(const WorkbenchState& state) {
    // Filled by position: the entries must follow the field order of Inputs.
    const RunControlSnapshotBuilder::Inputs inputs{
        state.taskRun,
        presentOrNull(state.chiefBrief),
        presentOrNull(state.chiefDecisionLedger),
        presentOrNull(state.multiAgentPlan),
        presentOrNull(state.sliceExecutionReport),
        state.agentWorkResults,
        &state.verificationReport,
        presentOrNull(state.diffReviewReport),
        state.diffReviewComments,
        state.externalAgentSessions,
        presentOrNull(state.crossProjectPlan),
        static_cast<std::int64_t>(state.docsIssues.size()),
        state.isBusy,
        presentOrNull(state.goalPlanRevision),
        presentOrNull(state.planReconciliation),
        state.taskUpdateProposals,
    };
    return RunControlSnapshotBuilder().build(inputs);
}

}  // namespace tolvarine
