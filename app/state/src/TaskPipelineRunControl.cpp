// Run control: the snapshot that names the task's one next action, the six-lens delivery evaluation, and
// carrying out the recommended action. Both values are read on every redraw of the run-control panel, so
// each is rebuilt only when one of the fields it reads has changed since it was last built.
#include "state/TaskPipelineController.hpp"

#include "oversight/DeliveryEvaluationBuilder.hpp"
#include "oversight/RunControlSnapshotBuilder.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <algorithm>
#include <iterator>

namespace tolvarine {
namespace {

// Two values are built on demand here, and one method acts on the first of them. Each getter
// collects the stamps of its field list, returns the cached copy while they are equal, and
// otherwise feeds a builder from the hub's state and replaces the cache entry. The action method
// takes the snapshot's recommendation and either starts the matching pipeline step or just puts a
// guidance text in the status message. Field lists and builder inputs must change together: an
// input whose field is not listed would go stale without causing a rebuild.
constexpr std::string_view respondToAgentMessage =
    "Review the persistent session request and enter an explicit follow-up";
constexpr std::string_view reviewApprovalMessage = "Review the pending approval gates before continuing";
constexpr std::string_view resolveAttentionMessage =
    "Resolve the highest-priority Run Control evidence before continuing";
constexpr std::string_view closeoutMessage = "Run evidence is ready for closeout review";
constexpr std::string_view monitorMessage = "An operation is already running";

/// The fields the run-control snapshot reads.
constexpr WorkbenchField snapshotFields[] = {WorkbenchField::taskRun,
                                             WorkbenchField::chiefBrief,
                                             WorkbenchField::chiefDecisionLedger,
                                             WorkbenchField::multiAgentPlan,
                                             WorkbenchField::sliceExecutionReport,
                                             WorkbenchField::agentWorkResults,
                                             WorkbenchField::verificationReport,
                                             WorkbenchField::diffReviewReport,
                                             WorkbenchField::diffReviewComments,
                                             WorkbenchField::externalAgentSessions,
                                             WorkbenchField::crossProjectPlan,
                                             WorkbenchField::docsIssues,
                                             WorkbenchField::isBusy,
                                             WorkbenchField::goalPlanRevision,
                                             WorkbenchField::planReconciliation,
                                             WorkbenchField::taskUpdateProposals};

/// The fields the delivery evaluation reads.
constexpr WorkbenchField evaluationFields[] = {WorkbenchField::taskRun,
                                               WorkbenchField::modelRoutes,
                                               WorkbenchField::contextPack,
                                               WorkbenchField::chiefBrief,
                                               WorkbenchField::chiefDecisionLedger,
                                               WorkbenchField::multiAgentPlan,
                                               WorkbenchField::sliceExecutionReport,
                                               WorkbenchField::verificationReport,
                                               WorkbenchField::diffReviewReport,
                                               WorkbenchField::diffReviewComments,
                                               WorkbenchField::executionRun,
                                               WorkbenchField::executionEvents,
                                               WorkbenchField::runEvaluation};

// Turns an optional field into the nullable pointer the builders take, null standing for an absent
// record. The pointer leads into the hub's own state, so it holds only until that optional is
// reset or destroyed; the inputs below are used within a single call.
template <typename Record>
const Record* pointer(const std::optional<Record>& record) {
    return record ? &*record : nullptr;
}

}  // namespace

// Gives one stamp per field in the order of the span. The caches compare whole vectors, so a list
// must keep its order between calls, which the constant arrays provide.
std::vector<std::uint64_t> TaskPipelineController::fieldStamps(std::span<const WorkbenchField> fields) const {
    std::vector<std::uint64_t> stamps;
    stamps.reserve(fields.size());
    for (const auto field : fields) stamps.push_back(m_hub.fieldStamp(field));
    return stamps;
}

RunControlSnapshot TaskPipelineController::runControlSnapshot() const {
    auto stamps = fieldStamps(snapshotFields);
    // One differing stamp at any position is enough for a rebuild: if the cached vector starts 7,
    // 3 and the second field now has stamp 4, the vectors differ and the cached snapshot is passed
    // over.
    if (m_snapshotCache && m_snapshotCache->first == stamps) return m_snapshotCache->second;

    const auto& state = m_hub.state();
    // Several inputs point into live state, so nothing may change the hub between filling them and
    // the build call.
    const RunControlSnapshotBuilder::Inputs inputs{
        .task = state.taskRun,
        .chiefBrief = pointer(state.chiefBrief),
        .decisionLedger = pointer(state.chiefDecisionLedger),
        .plan = pointer(state.multiAgentPlan),
        .sliceExecution = pointer(state.sliceExecutionReport),
        .replayAgentResults = state.agentWorkResults,
        // Always passed, a pending report with no command included.
        .verification = &state.verificationReport,
        .review = pointer(state.diffReviewReport),
        .diffReviewComments = state.diffReviewComments,
        .externalAgentSessions = state.externalAgentSessions,
        .crossProjectPlan = pointer(state.crossProjectPlan),
        .docsIssueCount = static_cast<std::int64_t>(state.docsIssues.size()),
        .isBusy = state.isBusy,
        .goalPlan = pointer(state.goalPlanRevision),
        .reconciliation = pointer(state.planReconciliation),
        .updateProposals = state.taskUpdateProposals,
    };
    auto snapshot = RunControlSnapshotBuilder().build(inputs);
    // The snapshot is copied into the cache under the stamps taken before the build, and the
    // caller gets a value of its own. The stamps are moved from here and cannot be used
    // afterwards.
    m_snapshotCache.emplace(std::move(stamps), snapshot);
    return snapshot;
}

// Works like the snapshot getter but with its own list and cache, so the two are rebuilt
// independently: a change of the busy flag rebuilds the snapshot and leaves this report cached,
// while a new execution event does the opposite.
DeliveryEvaluationReport TaskPipelineController::deliveryEvaluationReport() const {
    auto stamps = fieldStamps(evaluationFields);
    if (m_evaluationCache && m_evaluationCache->first == stamps) return m_evaluationCache->second;

    const auto& state = m_hub.state();
    // The comment list can hold entries of other tasks, and the evaluation takes just those with
    // the current run's task ID: of three comments, two of them on this task, the builder receives
    // two. The snapshot above is given the unfiltered list.
    std::vector<DiffReviewComment> comments;
    std::copy_if(state.diffReviewComments.begin(), state.diffReviewComments.end(), std::back_inserter(comments),
                 [&](const DiffReviewComment& comment) { return comment.taskID == state.taskRun.id; });
    const DeliveryEvaluationBuilder::Inputs inputs{
        .task = state.taskRun,
        .routes = state.modelRoutes,
        .contextPack = state.contextPack,
        .chiefBrief = pointer(state.chiefBrief),
        .decisionLedger = pointer(state.chiefDecisionLedger),
        .plan = pointer(state.multiAgentPlan),
        .sliceExecution = pointer(state.sliceExecutionReport),
        // A report that ran no command is no verification yet.
        .verification = state.verificationReport.commands.empty() ? nullptr : &state.verificationReport,
        .review = pointer(state.diffReviewReport),
        .reviewComments = comments,
        .executionRun = pointer(state.executionRun),
        .executionEvents = state.executionEvents,
        .runEvaluation = pointer(state.runEvaluation),
    };
    auto report = DeliveryEvaluationBuilder().build(inputs);
    m_evaluationCache.emplace(std::move(stamps), report);
    return report;
}

// Carries out one recommendation per call and then returns. The switch has no default label, so a
// compiler that warns about unhandled enumerators can point here when a new kind is added.
void TaskPipelineController::performRecommendedAction() {
    // A copy, because the steps started below change hub fields, and the cached snapshot may be
    // replaced while they run.
    const auto snapshot = runControlSnapshot();
    const auto guidance = [&](std::string_view text) { m_hub.set<WorkbenchField::statusMessage>(std::string(text)); };
    switch (snapshot.recommendedAction.kind) {
        case RunRecommendedActionKind::collectContext:
            // Context is collected only for research that still matches the task; otherwise research first.
            if (capabilityPreflightMatchesCurrentTask()) {
                // The preflight test selects between two entry points, so one recommended kind can
                // lead to either step depending on the state at the moment of the call.
                collectTaskContext(false);
            } else {
                prepareTask();
            }
            return;
        case RunRecommendedActionKind::createPlan:
            // This ends with a proposal that still awaits activation, so running slices is not
            // possible straight after it.
            planMultiAgentCoding();
            return;
        case RunRecommendedActionKind::runSlices:
            // The slice run applies its own checks, so following the recommendation can still end
            // in a refusal shown as the status message.
            runMultiAgentSlices();
            return;
        case RunRecommendedActionKind::verify:
            runLocalVerification();
            return;
        case RunRecommendedActionKind::respondToAgent:
            // This kind and the four after it start no work: what comes next is up to the user or
            // to an operation already running, so just the status message changes.
            guidance(respondToAgentMessage);
            return;
        case RunRecommendedActionKind::reviewApproval:
            guidance(reviewApprovalMessage);
            return;
        case RunRecommendedActionKind::resolveAttention:
            guidance(resolveAttentionMessage);
            return;
        case RunRecommendedActionKind::closeout:
            guidance(closeoutMessage);
            return;
        case RunRecommendedActionKind::monitor:
            guidance(monitorMessage);
            return;
    }
}

}  // namespace tolvarine
