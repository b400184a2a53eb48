// Coding work for the current task: the plan-coding action (the chief brief, the planning surfaces and a plan
// proposal), and the slice waves that run the active plan's coding slices in dependency order on a worker,
// whose outcomes go to the plan revision that was dispatched, as task checkpoints, with a structured trace
// and the "multi-agent.waves" audit events.
#include "state/TaskPipelineController.hpp"

#include "RoleBindingLookup.hpp"
#include "StoreSaves.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "foundation/Url.hpp"
#include "governance/PolicyContext.hpp"
#include "models/ModelBindingResolver.hpp"
#include "models/ModelTargetCatalog.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/PlannedTask.hpp"
#include "planning/PlannedTaskKind.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "traces/StructuredTrace.hpp"
#include "traces/StructuredTraceRecorder.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

namespace tolvarine {
namespace {

// Coding slices are planned and dispatched here, and their results are written back to the plan. A
// run passes a chain of checks, each of which can end it with a status message, then takes a claim
// and hands copies of its inputs to a worker. The worker's report comes back to finishSliceWaves,
// which updates the dispatched revision, records trace and audit event, reconciles the plan and
// releases the claim. Binding resolution is shared by the dispatch checks and by the per-task
// explanation of why a model cannot run, so both judge readiness alike.
constexpr std::string_view planNotCreatedMessage = "Coding plan could not be created";
constexpr std::string_view activatePlanMessage = "Activate the proposed goal-driven plan before running tasks";
constexpr std::string_view checksFailedMessage =
    "Required plan checks failed; review the update proposal before dispatch";
constexpr std::string_view noCodingPlanMessage = "Create a coding plan before running slices";
constexpr std::string_view strictBindingMessage =
    "At least one planned model task has an unavailable strict binding; no Runner or Provider call was started";
constexpr std::string_view noRunnerMessage =
    "No runner serves this task's model; pin the task to a registered Codex or Claude Code endpoint, or register "
    "one";
// The binding's reason goes between these two halves, inside the parentheses.
constexpr std::string_view modelCannotRunPrefix = "This task's model cannot run (";
constexpr std::string_view modelCannotRunSuffix = "); pin another model";
constexpr std::string_view wavesRunningMessage = "Running dependency-aware coding waves...";
constexpr std::string_view wavesEventName = "multi-agent.waves";
/// Every slice of a wave may take this long.
constexpr double sliceTimeoutSeconds = 180;

// Names the claim taken before the worker starts and released at the end of finishSliceWaves; both
// places must use the same name or the claim would stay held.
constexpr std::string_view wavesClaim = "sliceWaves";

PlannedTaskState plannedState(AgentWorkState state) {
    switch (state) {
        case AgentWorkState::queued:
            return PlannedTaskState::queued;
        case AgentWorkState::running:
            return PlannedTaskState::running;
        case AgentWorkState::succeeded:
            return PlannedTaskState::succeeded;
        case AgentWorkState::failed:
            return PlannedTaskState::failed;
        case AgentWorkState::skipped:
            return PlannedTaskState::skipped;
    }
    // Reached just for a value outside the enumerators; such a state counts as not started.
    return PlannedTaskState::queued;
}

// Folds five work states into four trace states. Queued and running are both reported as running,
// and a skipped slice becomes needs-attention, which keeps it apart from one that ran and failed.
TraceStatus spanStatus(AgentWorkState state) {
    switch (state) {
        case AgentWorkState::queued:
        case AgentWorkState::running:
            return TraceStatus::running;
        case AgentWorkState::succeeded:
            return TraceStatus::succeeded;
        case AgentWorkState::failed:
            return TraceStatus::failed;
        case AgentWorkState::skipped:
            return TraceStatus::needsAttention;
    }
    return TraceStatus::running;
}

// Skipped is deliberately outside this set: applySliceOutcomes then gives such a slice a
// checkpoint without an evidence fingerprint, stamped with the current time and not with a
// completion time.
bool isTerminal(AgentWorkState state) {
    return state == AgentWorkState::succeeded || state == AgentWorkState::failed;
}

/// One "ITEM-ID:state" line per result, in result order.
std::string resultsFingerprint(const std::vector<AgentWorkResult>& results) {
    std::string lines;
    for (std::size_t index = 0; index < results.size(); ++index) {
        // The separator goes between lines and not after the last, so three results give two
        // newlines. Result order is part of the text, so the same outcomes in another order are a
        // different input to the fingerprint.
        if (index > 0) lines += '\n';
        lines += results[index].itemID.text() + ":" + std::string(enumName(results[index].state));
    }
    return PromptPrivacy::fingerprint(lines);
}

}  // namespace

// Prepares a plan without running any of it: the revision it leaves must be activated before
// runMultiAgentSlices accepts it. A prompt of nothing but whitespace is refused before any step
// changes state.
void TaskPipelineController::planMultiAgentCoding() {
    if (trimmed(m_hub.state().taskPrompt).empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(promptEmptyMessage));
        return;
    }
    planChiefBrief();
    planAdvancedExecutionSurfaces();
    proposeGoalDrivenPlan();
    refreshAdvancedCapabilities();
    // Saved once after the planning steps, so a single save covers the brief, the surfaces and the
    // proposal together.
    m_hub.saveCurrentState();
    // Read after the proposal step, so it reflects what that step left behind. Version 3 with 5
    // tasks reads "Goal-driven plan revision 3 awaits activation with 5 task(s)"; with no revision
    // the failure text is shown.
    const auto& revision = m_hub.state().goalPlanRevision;
    m_hub.set<WorkbenchField::statusMessage>(
        revision ? "Goal-driven plan revision " + std::to_string(revision->version) + " awaits activation with " +
                       std::to_string(revision->tasks.size()) + " task(s)"
                 : std::string(planNotCreatedMessage));
}

// Checks everything that can be checked without a model call before it starts the worker. The
// returns ahead of the claim need no cleanup, because nothing has been claimed and the task has
// not been advanced yet.
void TaskPipelineController::runMultiAgentSlices() {
    if (trimmed(m_hub.state().taskPrompt).empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(promptEmptyMessage));
        return;
    }
    if (!passesModelCallGate()) return;
    // A revision that is merely proposed is refused as firmly as a missing one, since activation
    // is a separate step.
    if (!m_hub.state().goalPlanRevision || m_hub.state().goalPlanRevision->state != PlanRevisionState::active) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(activatePlanMessage));
        return;
    }
    // The checks are run again right before dispatch, so the test below judges the plan as it is
    // now and not as it was at activation. A missing reconciliation does not block the run.
    reconcileGoalPlan(TaskCheckTrigger::beforeDispatch, std::nullopt);
    if (const auto& checks = m_hub.state().planReconciliation; checks && checks->hasBlockingFailure()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(checksFailedMessage));
        return;
    }
    // The surfaces are built here if no coding plan exists yet, and the second test is needed
    // because that attempt may still leave none.
    if (!m_hub.state().multiAgentPlan) planMultiAgentCodingSurfaces();
    if (!m_hub.state().multiAgentPlan) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(noCodingPlanMessage));
        return;
    }
    // The reconciliation and the surface planning ran since the first test, so the optional is
    // tested again before the reference below is taken from it.
    if (!m_hub.state().goalPlanRevision) return;

    const auto& revision = *m_hub.state().goalPlanRevision;
    std::map<Uuid, PlannedTask> plannedTasks;
    for (const auto& task : revision.tasks) plannedTasks.emplace(task.id, task);
    // Resolved once, and the same map is later moved to the worker, so the slices run with exactly
    // the bindings that were checked here.
    auto bindings = plannedTaskBindings(revision);

    // All or nothing: if four of five model tasks are ready and one is not, none is started. Tasks
    // of other kinds need no binding and are passed over.
    for (const auto& task : revision.tasks) {
        if (!isModelTaskKind(task.kind)) continue;
        const auto binding = bindings.find(task.id);
        if (binding == bindings.end() || binding->second.state != ModelBindingState::ready) {
            m_hub.set<WorkbenchField::statusMessage>(std::string(strictBindingMessage));
            return;
        }
    }
    // A separate loop, so no policy is evaluated until each model task is known to have a ready
    // binding. That first loop is also why the lookup with at cannot throw here. Only targets with
    // an OpenAI-compatible backend and a chat completions address are put to the policy.
    for (const auto& task : revision.tasks) {
        if (!isModelTaskKind(task.kind)) continue;
        const auto& target = bindings.at(task.id).target;
        if (!target || target->backend != ModelExecutionBackend::openAICompatible || !target->chatCompletionsURL) {
            continue;
        }
        const auto url = Url::parse(*target->chatCompletionsURL);
        if (!url) continue;
        // The question put to the policy is whether this task's owner may invoke a provider at the
        // host of the endpoint, judged against the project's own policy.
        auto decision = m_hub.services().localPolicyEngine.evaluate(
            PolicyContext::make(PolicyAction::providerInvoke, task.owner, {}, std::nullopt, std::nullopt, std::nullopt,
                                url->host(), ModelToolPolicy::readOnlyContext),
            m_hub.state().projectPolicy, m_hub.now());
        // The effect and the explanation are taken out first, because the decision is moved into
        // the hub two lines below and must not be read after that.
        const bool denied = decision.effect == PolicyEffect::deny;
        auto explanation = decision.explanation;
        // Published whether or not it denies, so after a full pass the field holds the decision on
        // the last task evaluated, and after a denial the one that stopped the run.
        m_hub.set<WorkbenchField::lastPolicyDecision>(std::move(decision));
        if (denied) {
            m_hub.set<WorkbenchField::statusMessage>(std::move(explanation));
            return;
        }
    }

    // The claim comes after the last check because its release is in finishSliceWaves. A return
    // added between here and the start of the worker would have to release it itself.
    if (!claimRun(wavesClaim)) return;
    m_hub.set<WorkbenchField::statusMessage>(std::string(wavesRunningMessage));
    advanceTask(TaskRunState::execution);
    // Two clocks on purpose: the first gives the start time recorded in the trace, while the
    // steady one measures the duration and does not jump when the system time is adjusted.
    const auto startedAt = m_hub.now();
    const auto startInstant = std::chrono::steady_clock::now();
    appendAuditEvent({.category = ExecutionEventCategory::orchestration,
                      .phase = ExecutionEventPhase::started,
                      .name = std::string(wavesEventName),
                      .fingerprint = "unavailable"});

    // The outcomes belong to the revision dispatched now, whatever is shown when the waves end.
    const auto dispatchedRevisionID = m_hub.state().goalPlanRevision->id;
    // The worker owns copies or moved values of all it needs and does not touch the hub, whose
    // state can change while the waves run. The revision ID goes to the completion instead, which
    // uses it to find the right plan.
    m_hub.tasks().start<SliceExecutionReport>(
        [services = m_hub.sharedServices(), plan = *m_hub.state().multiAgentPlan, routes = m_hub.state().modelRoutes,
         projectRoot = std::filesystem::path(m_hub.state().selectedProjectPath), plannedTasks = std::move(plannedTasks),
         bindings = std::move(bindings)](std::stop_token stop) {
            const SliceExecutionOptions options{
                .executeDelegatedCodex = true, .runVerificationCommands = true, .timeoutSeconds = sliceTimeoutSeconds};
            std::optional<SliceExecutionReport> report;
            try {
                report = services->workflow.runSliceExecution(plan, routes, projectRoot, plannedTasks, bindings,
                                                              options, std::move(stop));
            } catch (const std::exception&) {
                // Reported below as a run that did not succeed.
            }
            // A report is made up when the executor threw, so the completion has one path for good
            // and bad runs and the claim is released in both. It carries the task ID and one
            // dependency issue, and no results.
            if (!report) {
                report.emplace();
                report->id = Uuid::random();
                report->taskID = plan.taskID;
                report->dependencyIssues = {"The slice executor is unavailable."};
            }
            return *report;
        },
        [this, dispatchedRevisionID, startedAt, startInstant](SliceExecutionReport report) {
            // Measured when the completion runs, so the duration includes the wait for its
            // delivery as well as the worker's own time.
            finishSliceWaves(std::move(report), dispatchedRevisionID, startedAt,
                             std::chrono::steady_clock::now() - startInstant);
        });
}

// Resolves a binding for each task of the revision, model task or not, which lets callers look up
// any of its tasks without a missing key. Readiness is left for the caller to judge from the
// binding's state.
std::map<Uuid, ResolvedModelBinding> TaskPipelineController::plannedTaskBindings(const PlanRevision& revision) const {
    const auto& state = m_hub.state();
    // The model chosen for a task is its automatic target; of two selection records of it the first counts.
    std::map<Uuid, std::optional<std::string>> chosen;
    for (const auto& record : state.modelSelectionRecords)
        chosen.emplace(record.taskID, record.assignment.selectedTargetID);
    const RoleBindingLookup lookup{state.modelRoutes, state.customModels, state.roleModelBindings};
    // Read once for the whole revision, so all tasks are judged against the same credentials.
    const auto credentials = m_credentials.availability();
    // Tasks of one owner, pin and chosen model bind alike: each such binding is resolved once.
    using Key = std::tuple<AgentRole, std::optional<std::string>, std::optional<std::string>>;
    std::map<Key, ResolvedModelBinding> resolved;
    std::map<Uuid, ResolvedModelBinding> bindings;
    for (const auto& task : revision.tasks) {
        const auto found = chosen.find(task.id);
        // A task without a selection record has an empty third part. Three tasks of one owner
        // without a pin, two of them with no chosen model and one with a chosen one, make two keys
        // and so two resolutions.
        Key key{task.owner, task.modelTargetID, found == chosen.end() ? std::nullopt : found->second};
        auto binding = resolved.find(key);
        if (binding == resolved.end()) {
            binding = resolved
                          .emplace(key, lookup.resolve(task.owner, std::nullopt, std::get<1>(key), std::get<2>(key),
                                                       credentials))
                          .first;
        }
        bindings.emplace(task.id, binding->second);
    }
    return bindings;
}

// Lists the model tasks that cannot run, each with a text for the user. Tasks with a ready binding
// and tasks that need no model are left out, so an empty result means the binding check in
// runMultiAgentSlices would pass for the same state.
std::map<Uuid, std::string> TaskPipelineController::plannedTaskRunnerGaps(const PlanRevision& revision) const {
    std::map<Uuid, std::string> gaps;
    const auto bindings = plannedTaskBindings(revision);
    for (const auto& task : revision.tasks) {
        if (!isModelTaskKind(task.kind)) continue;
        const auto& binding = bindings.at(task.id);
        if (binding.state == ModelBindingState::ready) continue;
        const auto reason = binding.reason.value_or(std::string());
        // A built-in route of a provider no runner serves, the local baseline the selection may choose (not a
        // target of any runner), or nothing at all: only an endpoint of the user's can take the task.
        const bool noRunner =
            reason == ModelTargetCatalog::providerRunnerRequiresCustomEndpoint ||
            reason == ModelBindingResolver::noCompatibleModel ||
            (reason == ModelBindingResolver::selectedModelMissing && binding.source == ModelBindingSource::automatic);
        // The missing-model reason falls on either side depending on its source: an automatic
        // choice gets the advice to pin or register an endpoint, while any other source gets the
        // reason itself and the advice to pin another model.
        gaps.emplace(task.id, noRunner
                                  ? std::string(noRunnerMessage)
                                  : std::string(modelCannotRunPrefix) + reason + std::string(modelCannotRunSuffix));
    }
    return gaps;
}

// Writes the results into the revision they were produced for, adds a checkpoint for each matched
// task and queues the saves. If that revision is neither shown nor in the history, nothing is
// recorded.
void TaskPipelineController::applySliceOutcomes(const std::vector<AgentWorkResult>& results,
                                                const Uuid& dispatchedRevisionID) {
    const auto& state = m_hub.state();
    // If revision A was dispatched and a proposal B is shown by the time the waves end, this is
    // false and A is looked up in the history.
    const bool shown = state.goalPlanRevision && state.goalPlanRevision->id == dispatchedRevisionID;
    const auto inHistory = std::find_if(state.goalPlanHistory.begin(), state.goalPlanHistory.end(),
                                        [&](const PlanRevision& entry) { return entry.id == dispatchedRevisionID; });
    if (!shown && inHistory == state.goalPlanHistory.end()) return;
    // A working copy: the hub keeps the old task states until the whole revision is published or
    // written to the history below.
    auto revision = shown ? *state.goalPlanRevision : *inHistory;

    const auto now = m_hub.now();
    auto checkpoints = state.taskCheckpoints;
    std::vector<TaskCheckpoint> added;
    for (auto& task : revision.tasks) {
        // Results are matched to tasks by exact title. A result without a title matches nothing,
        // and a task without a result keeps its state and gets no checkpoint.
        const auto result = std::find_if(results.begin(), results.end(), [&](const AgentWorkResult& entry) {
            return entry.sliceTitle && *entry.sliceTitle == task.title;
        });
        if (result == results.end()) continue;
        task.state = plannedState(result->state);
        const bool terminal = isTerminal(result->state);
        // A slice that succeeded or failed is recorded with a fingerprint of its summary and its
        // own completion time; any other state has no evidence yet and takes the time of this
        // update.
        added.push_back({.id = Uuid::random(),
                         .taskID = revision.taskID,
                         .plannedTaskID = task.id,
                         .planRevisionID = revision.id,
                         .state = task.state,
                         .evidenceFingerprint =
                             terminal ? std::optional(PromptPrivacy::fingerprint(result->summary)) : std::nullopt,
                         .updatedAt = terminal ? wholeSeconds(result->completedAt) : now});
    }
    // New checkpoints are appended and earlier ones kept, so four existing and three new ones make
    // seven. Just the new ones are queued for saving below.
    checkpoints.insert(checkpoints.end(), added.begin(), added.end());
    m_hub.set<WorkbenchField::taskCheckpoints>(std::move(checkpoints));
    for (const auto& checkpoint : added) {
        enqueueStoreSave(m_hub, "saveTaskCheckpoint",
                         [checkpoint](LocalSQLiteStore& store) { store.saveTaskCheckpoint(checkpoint); });
    }
    if (shown) {
        publishPlanRevision(revision);
    } else {
        // A proposal shown meanwhile keeps its place; the dispatched revision is updated where it is kept.
        m_hub.update<WorkbenchField::goalPlanHistory>([&](std::vector<PlanRevision>& history) {
            for (auto& entry : history) {
                if (entry.id == revision.id) entry = revision;
            }
        });
    }
    // Queued for both branches, so the dispatched revision reaches the store even when another one
    // is on display.
    enqueueStoreSave(m_hub, "savePlanRevision",
                     [revision](LocalSQLiteStore& store) { store.savePlanRevision(revision); });
}

// Runs once per dispatch, after the last wave, for good and bad reports alike. Its steps build on
// each other: results first, then the plan, the trace and the audit event, then reconciliation,
// the save and the release.
void TaskPipelineController::finishSliceWaves(SliceExecutionReport report, const Uuid& dispatchedRevisionID,
                                              Date startedAt, std::chrono::nanoseconds elapsed) {
    m_hub.set<WorkbenchField::sliceExecutionReport>(report);
    m_hub.set<WorkbenchField::agentWorkResults>(report.results);
    // Must precede the reconciliations below, which would otherwise run while the plan still held
    // the task states from before the waves.
    applySliceOutcomes(report.results, dispatchedRevisionID);
    updateDecisionLedger();

    const bool succeeded = report.succeeded();
    const auto now = m_hub.now();
    std::optional<StructuredFailure> failure;
    if (!succeeded) {
        // The same failure goes into the root span and the trace as a whole, so the two agree; a
        // successful run leaves both without one.
        failure = StructuredFailure::make("slice_execution_failed", "execution",
                                          "One or more governed coding slices did not succeed.");
    }
    const auto status = succeeded ? TraceStatus::succeeded : TraceStatus::failed;
    // This span covers the whole run, and the slice spans below name its ID as their parent, so it
    // has to be created before them.
    const auto root = m_hub.services().traceRecorder.completedSpan(
        Uuid::random(), std::nullopt, TraceOperation::task, "Dependency-aware coding slices", status, startedAt, now,
        elapsed, TokenUsage::unavailable(), CostObservation::unavailable(), failure, {{"gate", "slice-execution"}});
    std::vector<TraceSpan> spans{root};
    for (const auto& result : report.results) {
        const auto role = std::string(enumName(result.role));
        // Derived from two recorded times, so it can be negative if the clock was set back during
        // the slice. A completion two seconds before the start gives -2000, which is raised to 0
        // in the span.
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(result.completedAt - result.startedAt).count();
        // A slice without a title is named after its role. A failure is attached just for the
        // failed state, so a skipped slice shows needs-attention with no failure text.
        spans.push_back(TraceSpan::make(
            Uuid::random(), root.id, TraceOperation::toolActivity, result.sliceTitle.value_or(role),
            spanStatus(result.state), result.startedAt, result.completedAt, std::max<std::int64_t>(milliseconds, 0),
            TokenUsage::unavailable(), CostObservation::unavailable(),
            result.state == AgentWorkState::failed
                ? std::optional(StructuredFailure::make("slice_failed", "execution", result.summary))
                : std::nullopt,
            {{"role", role}}));
    }
    const auto& state = m_hub.state();
    StructuredTrace parts;
    parts.taskID = state.taskRun.id;
    parts.verification = state.verificationReport;
    parts.agentResults = report.results;
    parts.spans = std::move(spans);
    parts.failure = failure;
    publishRunTrace(std::move(parts), status, now);

    // Closes the started event of the same name. The fingerprint covers item IDs and states but
    // not the summaries, and the attribute carries the number of waves.
    appendAuditEvent({.category = ExecutionEventCategory::orchestration,
                      .phase = succeeded ? ExecutionEventPhase::completed : ExecutionEventPhase::failed,
                      .name = std::string(wavesEventName),
                      .fingerprint = resultsFingerprint(report.results),
                      .attributes = {{"orchestration.wave", std::to_string(report.waves.size())}}});
    // Reconciled for two triggers in turn, both after the whole run: the wave trigger fires once
    // here, not once for each wave.
    reconcileGoalPlan(TaskCheckTrigger::waveCompleted, std::nullopt);
    reconcileGoalPlan(TaskCheckTrigger::terminalEvent, std::nullopt);
    // Success moves the task on to review, while any other outcome leaves it in execution.
    advanceTask(succeeded ? TaskRunState::review : TaskRunState::execution);
    refreshAdvancedCapabilities();
    m_hub.saveCurrentState();
    // Three waves with at most two slices at a time read "Coding slices completed: 3 wave(s), peak
    // 2".
    m_hub.set<WorkbenchField::statusMessage>(
        std::string(succeeded ? "Coding slices completed: " : "Coding slices need attention: ") +
        std::to_string(report.waves.size()) + " wave(s), peak " + std::to_string(report.peakParallelism()));
    // Released last, so the claim is held until the results are applied and the save has been
    // requested.
    m_hub.tasks().release(std::string(wavesClaim));
}

}  // namespace tolvarine
