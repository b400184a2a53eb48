// The verify step of the task flow: the project's local verification commands, a review of the working
// tree's diff and the documentation check run on a worker; the decision ledger, one structured trace of the
// verification (with spans for the latest live turns), the audit events, the run's reconciliation and the
// plan checks follow on the GUI thread, and the task moves on to closeout or stays to be verified again.
#include "state/TaskPipelineController.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/TaskType.hpp"
#include "foundation/Text.hpp"
#include "planning/TaskUpdateProposal.hpp"
#include "review/GitDiffReviewBuilder.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "traces/StructuredTrace.hpp"
#include "traces/StructuredTraceRecorder.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

constexpr std::string_view planNeededMessage = "Activate a current goal-driven plan before verification";
constexpr std::string_view planChecksFailedMessage = "Plan checks failed before verification";
constexpr std::string_view verificationRunningMessage = "Running local verification...";
constexpr std::string_view verificationPassedMessage = "Local verification and required run evidence passed";
constexpr std::string_view verificationIssuesMessage = "Local verification found issues";
constexpr std::string_view evidenceIncompleteMessage =
    "Local verification passed, but required run evidence is incomplete";
constexpr std::string_view reviewUpdatePhrase = "; review the plan update (";
constexpr std::string_view reviewUpdateSuffix = ") in the Checks & Update Inbox of Knowledge & Plan";
constexpr std::string_view verificationEventName = "local.verification";
constexpr std::string_view evaluationEventName = "run.offline-evaluation";
constexpr std::string_view placeholderSummary = "Planned but not executed yet.";

constexpr std::string_view verificationClaim = "verification";

/// What the worker brings back: the engine's report, the diff review and the documentation issues.
struct VerificationOutcome {
    VerificationReport report;
    DiffReviewReport review;
    std::vector<DocsGovernanceIssue> docsIssues;
};

bool requiresPlan(TaskType type) {
    return type == TaskType::implementation || type == TaskType::release;
}

/// A command without an exit code counts as failed.
bool anyCommandFailed(const VerificationReport& report) {
    return std::any_of(report.commands.begin(), report.commands.end(),
                       [](const CommandEvidence& command) { return !command.exitCode || *command.exitCode != 0; });
}

/// One "command:exit code" line per command (-1 without an exit code), in report order.
std::string commandFingerprint(const VerificationReport& report) {
    std::string lines;
    for (std::size_t index = 0; index < report.commands.size(); ++index) {
        const auto& command = report.commands[index];
        if (index > 0) lines += '\n';
        lines += command.command + ":" + std::to_string(command.exitCode.value_or(-1));
    }
    return PromptPrivacy::fingerprint(lines);
}

}  // namespace

void TaskPipelineController::runLocalVerification() {
    if (!passesModelCallGate(GatedStep::verification)) return;
    const auto& state = m_hub.state();
    if (requiresPlan(state.taskRun.taskType)) {
        if (!state.goalPlanRevision || state.goalPlanRevision->state != PlanRevisionState::active) {
            m_hub.set<WorkbenchField::statusMessage>(std::string(planNeededMessage));
            return;
        }
        reconcileGoalPlan(TaskCheckTrigger::beforeVerification, std::nullopt);
        const auto& checks = m_hub.state().planReconciliation;
        if (checks && checks->hasBlockingFailure()) {
            m_hub.set<WorkbenchField::statusMessage>(std::string(planChecksFailedMessage));
            return;
        }
    }
    // The Part leaves a second start to the implementer: one verification at a time, so two never write the
    // same reports.
    if (!claimRun(verificationClaim)) return;
    m_hub.set<WorkbenchField::statusMessage>(std::string(verificationRunningMessage));
    advanceTask(TaskRunState::docsCheck);

    const std::filesystem::path projectRoot = m_hub.state().selectedProjectPath;
    const auto taskID = m_hub.state().taskRun.id;
    const auto startedAt = m_hub.now();
    const auto startInstant = std::chrono::steady_clock::now();
    appendAuditEvent({.category = ExecutionEventCategory::verification,
                      .phase = ExecutionEventPhase::started,
                      .name = std::string(verificationEventName),
                      .fingerprint = "unavailable"});

    m_hub.tasks().start<VerificationOutcome>(
        [services = m_hub.sharedServices(), runner = m_hub.platform().makeProcessRunner(), projectRoot, taskID,
         baseBranch = m_hub.workspace().diffReviewBaseBranch()](std::stop_token stop) {
            VerificationOutcome outcome;
            try {
                outcome.report = services->workflow.runVerification(taskID, projectRoot, stop);
            } catch (const std::exception&) {
                outcome.report.id = Uuid::random();
                outcome.report.taskID = taskID;
            }
            // The review lists the changes the diff review shows: the working tree's, or once the tree is
            // clean, the branch's committed change. One stopped before it saw everything gives nothing; an
            // empty review stands in for it.
            const auto source = services->diffPatchBuilder.source(projectRoot, baseBranch, stop);
            if (auto review = GitDiffReviewBuilder(runner, SecretRedactor(), services->clock)
                                  .build(taskID, projectRoot, stop, source)) {
                outcome.review = std::move(*review);
            } else {
                outcome.review.id = Uuid::random();
                outcome.review.taskID = taskID;
            }
            // The documentation check reads files: it runs here rather than on the GUI thread.
            outcome.docsIssues = services->docsChecker.check(projectRoot);
            return outcome;
        },
        [this, startedAt, startInstant, taskID](VerificationOutcome outcome) {
            finishLocalVerification(std::move(outcome.report), std::move(outcome.review), std::move(outcome.docsIssues),
                                    taskID, startedAt, std::chrono::steady_clock::now() - startInstant);
        });
}

void TaskPipelineController::finishLocalVerification(VerificationReport report, DiffReviewReport review,
                                                     std::vector<DocsGovernanceIssue> docsIssues, const Uuid& taskID,
                                                     Date startedAt, std::chrono::nanoseconds elapsed) {
    const auto& services = m_hub.services();
    m_hub.set<WorkbenchField::verificationReport>(report);
    const auto firstChanged = review.changedFiles.empty() ? std::string() : review.changedFiles.front();
    const bool selectionKept = std::find(review.changedFiles.begin(), review.changedFiles.end(),
                                         m_hub.state().selectedDiffFile) != review.changedFiles.end();
    m_hub.set<WorkbenchField::diffReviewReport>(review);
    // A new selection loads its patch, as the user's own choice of the file would; a kept one loads it again,
    // since the change it shows may have moved on (committed, edited), and its comments' anchors with it.
    if (!selectionKept) {
        m_hub.workspace().selectDiffReviewFile(firstChanged);
    } else {
        m_hub.workspace().reloadDiffFilePatch();
    }
    m_hub.set<WorkbenchField::docsIssues>(std::move(docsIssues));
    updateDecisionLedger();

    const bool commandFailed = anyCommandFailed(report);
    const auto now = m_hub.now();
    std::optional<StructuredFailure> failure;
    if (commandFailed) {
        failure = StructuredFailure::make("verification_failed", "verification",
                                          "One or more named local verification gates failed.");
    }
    const auto status = commandFailed ? TraceStatus::failed : TraceStatus::succeeded;
    std::vector<TraceSpan> spans{services.traceRecorder.completedSpan(
        Uuid::random(), std::nullopt, TraceOperation::verification, "Local verification and diff review", status,
        startedAt, now, elapsed, TokenUsage::unavailable(), CostObservation::unavailable(), failure,
        {{"gate", "local-verification"}})};

    const auto& state = m_hub.state();
    if (const auto& claude = state.claudeCodeTranscript; claude && claude->completedAt) {
        const auto cost = claude->totalCostUSD ? Decimal::fromDouble(*claude->totalCostUSD) : std::nullopt;
        spans.push_back(TraceSpan::make(
            Uuid::random(), std::nullopt, TraceOperation::modelTurn, "Claude Code turn",
            claude->status == ClaudeCodeSessionStatus::completed ? TraceStatus::succeeded : TraceStatus::failed,
            claude->startedAt, claude->completedAt, claude->durationMilliseconds,
            claude->reportedTokenUsage.value_or(TokenUsage::unavailable()),
            cost ? CostObservation::make(MetricAvailability::providerReported, cost, "USD")
                 : CostObservation::unavailable(),
            std::nullopt, {{"provider", "anthropic"}}));
    }
    if (const auto& codex = state.appServerTranscript; codex && codex->completedAt) {
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(*codex->completedAt - codex->startedAt).count();
        spans.push_back(TraceSpan::make(
            Uuid::random(), std::nullopt, TraceOperation::modelTurn, "Codex app-server turn",
            codex->status == CodexAppServerTranscriptStatus::completed ? TraceStatus::succeeded : TraceStatus::failed,
            codex->startedAt, codex->completedAt, std::max<std::int64_t>(milliseconds, 0),
            codex->reportedTokenUsage.value_or(TokenUsage::unavailable()),
            codex->reportedCost.value_or(CostObservation::unavailable()), std::nullopt, {{"provider", "openai"}}));
    }

    auto agentResults = state.agentWorkResults;
    if (agentResults.empty()) {
        for (const auto& item : state.agentWorkItems) {
            AgentWorkResult placeholder;
            placeholder.id = Uuid::random();
            placeholder.itemID = item.id;
            placeholder.role = item.role;
            placeholder.state = AgentWorkState::queued;
            placeholder.summary = std::string(placeholderSummary);
            placeholder.startedAt = now;
            placeholder.completedAt = now;
            agentResults.push_back(std::move(placeholder));
        }
    }
    StructuredTrace parts;
    parts.taskID = taskID;
    parts.verification = report;
    parts.agentResults = std::move(agentResults);
    parts.spans = std::move(spans);
    parts.failure = failure;
    publishRunTrace(std::move(parts), status, now);

    appendAuditEvent({.category = ExecutionEventCategory::verification,
                      .phase = commandFailed ? ExecutionEventPhase::failed : ExecutionEventPhase::completed,
                      .name = std::string(verificationEventName),
                      .fingerprint = commandFingerprint(report)});
    appendAuditEvent({.category = ExecutionEventCategory::evaluation,
                      .phase = ExecutionEventPhase::completed,
                      .name = std::string(evaluationEventName),
                      .fingerprint = "unavailable"});
    reconcileExecutionRun();

    const auto& evaluation = m_hub.state().runEvaluation;
    const auto proposed = reconcileGoalPlan(TaskCheckTrigger::beforeCloseout,
                                            evaluation ? std::optional<bool>(evaluation->canCloseout()) : std::nullopt);
    const bool evidenceReady = evaluation ? evaluation->canCloseout() : !requiresPlan(m_hub.state().taskRun.taskType);
    const auto& checks = m_hub.state().planReconciliation;
    const bool blocked = checks && checks->hasBlockingFailure();
    const bool ready = !commandFailed && evidenceReady && !blocked;
    advanceTask(ready ? TaskRunState::closeout : TaskRunState::verification);

    refreshAdvancedCapabilities();
    m_hub.saveCurrentState();
    std::string message(ready           ? verificationPassedMessage
                        : commandFailed ? verificationIssuesMessage
                                        : evidenceIncompleteMessage);
    // Run control now waits for the plan update this verification proposed (Do Next has nothing to do): the
    // status line says where it is, by the reasons its card shows. An older update still pending, of this
    // task or of an earlier one, is not this verification's finding; nor is an update of an earlier task's
    // plan, still shown while this task needs none.
    if (!ready && proposed && proposed->taskID == taskID) {
        message +=
            std::string(reviewUpdatePhrase) + join(proposed->reasonCodes, ", ") + std::string(reviewUpdateSuffix);
    }
    m_hub.set<WorkbenchField::statusMessage>(std::move(message));
    m_hub.tasks().release(std::string(verificationClaim));
}

void TaskPipelineController::publishRunTrace(StructuredTrace parts, TraceStatus status, Date now) {
    const auto& state = m_hub.state();
    parts.id = Uuid::random();
    parts.modelRoutes = state.modelRoutes;
    parts.review = state.diffReviewReport;
    parts.decisionLedger = state.chiefDecisionLedger;
    parts.runControlSnapshot = runControlSnapshot();
    auto trace = StructuredTrace::make(std::move(parts), state.taskPrompt, status, now);
    trace.completedAt.reset();
    m_hub.set<WorkbenchField::evalTrace>(std::move(trace));
}

}  // namespace tolvarine
