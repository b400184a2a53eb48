// Turns what the workbench holds about one task into its run-control snapshot: the records narrowed to the
// task, the attention queue, five milestones, the status and exactly one recommended action, each chosen by
// the first rule that holds. Pure: the same inputs always give the same snapshot, and it does only linear
// passes over its inputs and the sort of the queue, so it may be rebuilt on every redraw.
#pragma once

#include "foundation/TaskRun.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "oversight/RunControlSnapshot.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlanReconciliation.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskUpdateProposal.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/DiffReviewReport.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "workflow/AgentWorkResult.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <cstdint>
#include <span>

namespace tolvarine {

class RunControlSnapshotBuilder {
public:
    /// Whatever the state hub currently holds; a null pointer is an absent record. Records of other tasks
    /// may be among them and are left out before anything is built.
    struct Inputs {
        const TaskRun& task;
        const ProjectChiefBrief* chiefBrief = nullptr;
        const ChiefDecisionLedger* decisionLedger = nullptr;
        /// The coding plan; it counts only while the goal plan is active.
        const MultiAgentCodingPlan* plan = nullptr;
        const SliceExecutionReport* sliceExecution = nullptr;
        /// Results replayed without a slice report; not narrowed (they carry no task).
        std::span<const AgentWorkResult> replayAgentResults{};
        /// Counts only with at least one command.
        const VerificationReport* verification = nullptr;
        const DiffReviewReport* review = nullptr;
        /// Only the task's open comments count.
        std::span<const DiffReviewComment> diffReviewComments{};
        std::span<const ExternalAgentSession> externalAgentSessions{};
        const CrossProjectOrchestrationPlan* crossProjectPlan = nullptr;
        std::int64_t docsIssueCount = 0;
        /// True while one of the workbench's operations runs.
        bool isBusy = false;
        const PlanRevision* goalPlan = nullptr;
        /// Only the checks of the task count.
        const PlanReconciliation* reconciliation = nullptr;
        /// Only the task's pending proposals count.
        std::span<const TaskUpdateProposal> updateProposals{};
    };

    static constexpr std::int64_t totalMilestones = 5;

    RunControlSnapshot build(const Inputs& inputs) const;
};

}  // namespace tolvarine
