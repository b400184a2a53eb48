/*
 * Condenses the records of one task into a RunControlSnapshot: a sorted attention queue, a
 * milestone count, one recommended action and a status. build first narrows the records to the
 * task, so later steps can treat a null pointer as "not there". It then fills the queue through
 * RunAttentionQueue, removes duplicates and sorts. Action and status come last, each from its own
 * chain in which the first match wins, based on the queue and on flags set along the way.
 */
#include "oversight/RunControlSnapshotBuilder.hpp"

#include "oversight/RunAttentionQueue.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {

namespace {

using ActionKind = RunRecommendedActionKind;

/// The record when it belongs to the task, else nothing.
template <typename Record>
const Record* ofTask(const Record* record, const Uuid& taskID) {
    // A record of another task becomes null, just like a missing one.
    return record != nullptr && record->taskID == taskID ? record : nullptr;
}

RunRecommendedAction recommendation(ActionKind kind, std::string_view title, std::string_view detail) {
    // The workbench carries out these four itself; for the others it can only say what to do.
    const bool executable = kind == ActionKind::collectContext || kind == ActionKind::createPlan ||
                            kind == ActionKind::runSlices || kind == ActionKind::verify;
    return RunRecommendedAction{kind, std::string(title), std::string(detail), executable};
}

// Critical counts too, as the comparison takes high and whatever ranks above it.
bool holdsHighPriority(const std::vector<RunAttentionItem>& queue) {
    return std::any_of(queue.begin(), queue.end(),
                       [](const RunAttentionItem& item) { return item.priority >= RunAttentionPriority::high; });
}

}  // namespace

RunControlSnapshot RunControlSnapshotBuilder::build(const Inputs& in) const {
    const auto& taskID = in.task.id;
    const auto* brief = ofTask(in.chiefBrief, taskID);
    const auto* ledger = ofTask(in.decisionLedger, taskID);
    const auto* codingPlan = ofTask(in.plan, taskID);
    const auto* sliceReport = ofTask(in.sliceExecution, taskID);
    const auto* verification = ofTask(in.verification, taskID);
    // A verification without commands is treated as absent: it earns no milestone, its skipped
    // checks and risks stay out of the queue, and the action can still be to run verification.
    if (verification != nullptr && verification->commands.empty()) verification = nullptr;
    const auto* review = ofTask(in.review, taskID);
    const auto* crossProjectPlan = ofTask(in.crossProjectPlan, taskID);
    const auto* goalPlan = ofTask(in.goalPlan, taskID);

    // Slice results: the report's, else the replayed ones that left the queue.
    std::vector<const AgentWorkResult*> sliceResults;
    // The pointers refer to results inside the inputs and are used during this call only. Queued
    // replayed results are left out, so a task with nothing but queued slices can still get "Run
    // planned slices".
    if (sliceReport != nullptr) {
        for (const auto& result : sliceReport->results) sliceResults.push_back(&result);
    } else {
        for (const auto& result : in.replayAgentResults) {
            if (result.state != AgentWorkState::queued) sliceResults.push_back(&result);
        }
    }
    const bool goalPlanActive = goalPlan != nullptr && goalPlan->state == PlanRevisionState::active;
    // A coding plan counts only under an active goal plan. With a coding plan but no goal plan the
    // milestone is not earned, and the action is to create a plan once nothing earlier in the
    // chain matches.
    const auto* activeCodingPlan = goalPlanActive ? codingPlan : nullptr;

    // The queue, builder by builder in their fixed order, records of other tasks left out.
    RunAttentionQueue::Items queue = RunAttentionQueue::goalPlanItems(goalPlan, nullptr, {});
    // goalPlanItems was given no checks or proposals above because it adds them unfiltered. They
    // go through the append helpers here and below, after their task and, for proposals, their
    // state are tested.
    if (in.reconciliation != nullptr) {
        // A reconciliation of another task's plan must not raise this task's checks.
        for (const auto& check : in.reconciliation->checks) {
            if (check.taskID == taskID) RunAttentionQueue::appendTaskCheck(queue, check);
        }
    }
    bool pendingProposal = false;
    for (const auto& proposal : in.updateProposals) {
        if (proposal.taskID != taskID || proposal.state != TaskUpdateProposalState::pending) continue;
        pendingProposal = true;
        RunAttentionQueue::appendUpdateProposal(queue, proposal);
    }
    const auto append = [&queue](RunAttentionQueue::Items items) {
        queue.insert(queue.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    };
    append(RunAttentionQueue::approvalItems(ledger));
    append(RunAttentionQueue::decisionItems(ledger));
    // The replayed results can be passed unfiltered, as queued ones raise no item.
    append(RunAttentionQueue::executionItems(sliceReport, in.replayAgentResults));
    append(RunAttentionQueue::verificationItems(verification));
    append(RunAttentionQueue::reviewItems(review));
    for (const auto& comment : in.diffReviewComments) {
        if (comment.taskID == taskID && comment.state == DiffReviewCommentState::open)
            RunAttentionQueue::appendReviewComment(queue, comment);
    }
    bool agentWaits = false;
    for (const auto& session : in.externalAgentSessions) {
        if (session.taskID != taskID) continue;
        agentWaits = agentWaits || session.transcript.status == CodexAppServerTranscriptStatus::needsInput;
        RunAttentionQueue::appendExternalAgent(queue, session);
    }
    append(RunAttentionQueue::crossProjectItems(crossProjectPlan));
    if (auto docs = RunAttentionQueue::docsGovernanceItem(in.docsIssueCount)) queue.push_back(std::move(*docs));
    // Duplicates go before sorting, so the copy that survives is the one added first.
    queue = RunAttentionQueue::deduplicated(std::move(queue));
    RunAttentionQueue::sortQueue(queue);

    // A report earns the slice milestone even with an empty result list. A brief, an active plan
    // and slice results without review or verification make 3 completed milestones.
    const bool sliceMilestone = sliceReport != nullptr || !sliceResults.empty();
    const std::int64_t completed = (brief != nullptr ? 1 : 0) + (activeCodingPlan != nullptr ? 1 : 0) +
                                   (sliceMilestone ? 1 : 0) + (review != nullptr ? 1 : 0) +
                                   (verification != nullptr ? 1 : 0);
    const bool gatePending = ledger != nullptr && ledger->pendingApprovalCount() > 0;
    const bool highPriority = holdsHighPriority(queue);
    const bool sliceIncomplete = std::any_of(sliceResults.begin(), sliceResults.end(), [](const AgentWorkResult* r) {
        return r->state == AgentWorkState::failed || r->state == AgentWorkState::skipped;
    });
    // Any review finding blocks, whatever its severity, and so does a command without an exit
    // code. A missing review does not block.
    const bool blockingEvidence =
        (verification != nullptr &&
         std::any_of(verification->commands.begin(), verification->commands.end(),
                     [](const CommandEvidence& command) { return !command.exitCode || *command.exitCode != 0; })) ||
        (review != nullptr && !review->findings.empty());

    // The order of the tests matters, as a branch relies on those above it having failed. Reaching
    // closeout means that brief, active plan, slice milestone and verification are there and that
    // nothing of high priority is queued. A missing review is not asked for, so closeout can come
    // with 4 completed milestones.
    RunRecommendedAction action;
    if (in.isBusy) {
        action = recommendation(ActionKind::monitor, "Monitor active work", "The current operation is still running.");
    } else if (agentWaits) {
        action = recommendation(ActionKind::respondToAgent, "Respond to agent input",
                                "A persistent agent stopped at an interactive boundary. Review its request and send an "
                                "explicit follow-up from the session inbox.");
    } else if (goalPlan != nullptr && goalPlan->state == PlanRevisionState::proposed) {
        action = recommendation(ActionKind::reviewApproval, "Review goal-driven plan",
                                "Activate or reject the proposed goal, strategy, task graph, and model assignments.");
    } else if (goalPlan != nullptr && goalPlan->state == PlanRevisionState::stale) {
        action = recommendation(ActionKind::resolveAttention, "Rebuild stale plan",
                                "Refresh context and create a new plan revision before dispatch.");
    } else if (pendingProposal) {
        action = recommendation(ActionKind::reviewApproval, "Review plan update",
                                "A check produced a structural update proposal that requires explicit approval.");
    } else if (brief == nullptr) {
        action = recommendation(ActionKind::collectContext, "Collect governed context",
                                "Build the task evidence pack and Chief brief before execution.");
    } else if (gatePending) {
        action =
            recommendation(ActionKind::reviewApproval, "Review approval gates",
                           "The run is waiting for an explicit user decision before crossing a protected boundary.");
    } else if (activeCodingPlan == nullptr) {
        action = recommendation(ActionKind::createPlan, "Create role-owned plan",
                                "Split the task into owned slices with dependencies and acceptance checks.");
    } else if (!sliceMilestone) {
        action = recommendation(ActionKind::runSlices, "Run planned slices",
                                "Execute the current plan and collect per-slice command evidence.");
    } else if (sliceIncomplete) {
        action = recommendation(ActionKind::runSlices, "Retry incomplete slices",
                                "One or more slices failed or were skipped; rerun after reviewing their evidence.");
    } else if (verification == nullptr) {
        action = recommendation(ActionKind::verify, "Run local verification",
                                "Collect build, test, docs, git, and diff-review evidence.");
    } else if (blockingEvidence) {
        action = recommendation(ActionKind::resolveAttention, "Resolve blocking evidence",
                                "Fix failed verification or diff-review findings before closeout.");
    } else if (highPriority) {
        // Slices and verification have passed by now, so what is left comes from elsewhere, such
        // as a required plan check that has not passed, a warning comment, a failed agent or
        // documentation issues.
        action = recommendation(ActionKind::resolveAttention, "Resolve attention queue",
                                "High-priority evidence still needs a human or implementation decision.");
    } else {
        action = recommendation(ActionKind::closeout, "Ready for closeout",
                                "Core execution and verification evidence is green; review remaining low-risk notes "
                                "and close the run.");
    }

    // Planning remains when no test below matches, as for an idle implementation task with no goal
    // plan and an empty queue. Status is decided apart from the action: with a pending gate and a
    // waiting agent it is waitingForApproval, while the action is to answer the agent.
    RunControlStatus status = RunControlStatus::planning;
    // Implementation and release tasks need an active goal plan to become ready or complete; other
    // task types do not.
    const bool closesWithoutPlan =
        in.task.taskType != TaskType::implementation && in.task.taskType != TaskType::release;
    if (in.isBusy) {
        status = RunControlStatus::running;
    } else if (gatePending) {
        // This comes before the highPriority test because a pending gate also puts a high item in
        // the queue and would otherwise show as needsAttention.
        status = RunControlStatus::waitingForApproval;
    } else if (highPriority) {
        status = RunControlStatus::needsAttention;
    } else if (closesWithoutPlan || goalPlanActive) {
        // High-priority items are ruled out by now, so a task in closeout that still has one shows
        // needsAttention, not complete.
        if (in.task.state == TaskRunState::closeout) {
            status = RunControlStatus::complete;
        } else if (verification != nullptr && (review == nullptr || review->findings.empty())) {
            status = RunControlStatus::readyForCloseout;
        }
    }

    return RunControlSnapshot{taskID, status, completed, totalMilestones, std::move(queue), std::move(action)};
}

}  // namespace tolvarine
