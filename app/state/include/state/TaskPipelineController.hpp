// The task pipeline's operations of the state hub: the task's stages and its capability research, the
// model routes and the capability board, and the planning surfaces they keep current. Each group of
// operations lives in a source file of its own (TaskPipelineStages.cpp, ...), beside the small types it
// uses.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "foundation/SecretReference.hpp"
#include "foundation/TaskRunState.hpp"
#include "foundation/Uuid.hpp"
#include "governance/ExecutionRunTally.hpp"
#include "governance/RunEvaluationTally.hpp"
#include "governance/TraceStatus.hpp"
#include "models/ModelTarget.hpp"
#include "models/ProjectModelSettings.hpp"
#include "models/ResolvedModelBinding.hpp"
#include "models/UserModelEndpoint.hpp"
#include "oversight/DeliveryEvaluationReport.hpp"
#include "oversight/RunControlSnapshot.hpp"
#include "planning/TaskCheckTrigger.hpp"
#include "review/DiffReviewReport.hpp"
#include "state/CredentialAnswers.hpp"
#include "state/ExecutionAuditEvent.hpp"
#include "state/WorkbenchField.hpp"
#include "traces/StructuredTrace.hpp"
#include "workflow/AgentWorkResult.hpp"
#include "workflow/DocsGovernanceIssue.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvarine {

class LocalQueryExpansionClient;
class WorkbenchViewModel;
struct ExecutionEvent;
struct CommittedPlanTransition;
struct FailedCheckReason;
struct ModelSelectionRecord;
struct PlanReconciliation;
struct PlanRevision;
struct TaskCheckResult;
struct TaskUpdateProposal;

/// GUI thread only. Writes the task, research, run, routing, knowledge, planning and board fields of the
/// hub's state. Work off the GUI thread takes a busy claim of its own in the hub's task registry and
/// releases only that claim, so one operation never ends another's busy state.
class TaskPipelineController {
public:
    static constexpr std::string_view collectingCapabilitiesMessage =
        "Collecting Codex and Claude Code capabilities...";
    static constexpr std::string_view capabilitiesRefreshedMessage = "Codex and Claude Code capabilities refreshed";
    /// What a run started without a task prompt says.
    static constexpr std::string_view promptEmptyMessage = "Task prompt is empty";
    static constexpr std::string_view codexOnlyRefreshedMessage =
        "Codex capabilities refreshed; Claude Code is unavailable";
    static constexpr std::string_view codexRefreshFailedPrefix = "Claude Code is available; Codex refresh failed: ";

    /// The busy claim of a capability research.
    static constexpr std::string_view researchClaim = "research";
    /// The busy claim of a plan transition (an activation, an approved update) while the store commits it.
    static constexpr std::string_view planTransitionClaim = "planTransition";

    explicit TaskPipelineController(WorkbenchViewModel& hub);

    // ---- task stages and capability research (TaskPipelineStages.cpp) ----

    /// Moves the current task forward to `target`, one stage at a time, each step its own change of
    /// `taskRun` (with a new `updatedAt`). A target at or before the current stage changes nothing: a task
    /// never moves back. Never fails and saves nothing; callers save.
    void advanceTask(TaskRunState target);

    /// Starts the capability research (the local catalog scan and the online probes) for the trimmed
    /// prompt in the selected project on a worker, under the "research" claim; any earlier approval is
    /// revoked at once. Refuses an empty prompt ("Task prompt is empty"); while a research runs it does
    /// nothing at all. The record is kept in memory only, and its outcome reported on the status line.
    void prepareTask();

    /// Records the user's approval of the current research when it matches the current prompt and
    /// project and allows execution; otherwise says on the status line what is missing. Starts nothing.
    void approveTaskCapabilityPreflight();

    /// Whether the stored research was made for the current prompt (surrounding blanks aside) in the
    /// selected project (links and ".." resolved). Read on every panel refresh.
    bool capabilityPreflightMatchesCurrentTask() const;

    /// Whether execution may start as far as the research is concerned: it matches the current task,
    /// allows execution, and the user approved exactly this research.
    bool taskExecutionApproved() const;

    // ---- the model-call gate (TaskPipelineModelCallGate.cpp) ----

    /// What a call of the model-call gate would start, for its refusals to name.
    enum class GatedStep { modelCall, verification, harness };

    /// The model-call gate. Every operation that starts a model process, a provider request or an agent
    /// run (delegated and harness runs, local verification, slice waves, the live turns, persistent agents,
    /// worktree operations, cross-project runs, the combined review) calls it first and, on false, returns
    /// at once without starting anything: the reason is then on the status line. It checks, in this order,
    /// stopping at the first failure: the research matches the prompt and project; it is approved; the
    /// context manifest is fresh (assembled, within its 12,000-token budget); the policy (loaded afresh),
    /// sandbox and tool catalog are those the manifest was made under (on drift the degraded-context
    /// approval is cleared too); for implementation and release tasks only, an active plan whose prompt,
    /// context, knowledge, policy, tool-catalog and sandbox fingerprints and model choices have not drifted
    /// (a drifted one turns stale, once in the history, is saved and checked again with `bindingDrift`);
    /// and a retrieval that did not fail and, for those task types, is complete or covered by a matching
    /// degraded-context approval. A refusal changes nothing else; a call that reaches the retrieval check
    /// publishes the loaded policy. Never consumes the approval, never throws; GUI thread only, and no other
    /// work runs between its answer and the caller's next step.
    /// The refusals that name what they hold back name `step`: a model call by default, and local
    /// verification (which runs no model) when it asks.
    bool requireApprovedCapabilityPreflight(GatedStep step = GatedStep::modelCall);

    /// Whether the context evidence panel offers the degraded-context approval: an implementation or
    /// release task whose retrieval is incomplete (and whose manifest is within its budget), while the
    /// current approval does not cover the snapshot under the published policy.
    bool needsDegradedContextApproval() const;

    /// The user's approval to call a model on this exact incomplete snapshot (task, query, index, policy
    /// reloaded now, and the manifest's binding, or "legacy" without a manifest), replacing any earlier one;
    /// kept in memory only. Refused ("The current task does not require a degraded-context approval") unless
    /// the retrieval is incomplete with a query plan and an index fingerprint, for an implementation or
    /// release task.
    void approveDegradedContext();

    // ---- the run ledger (TaskPipelineRunLedger.cpp) ----

    /// The audit-event append: the one way an operation adds an event to the current execution run, and
    /// only to a run of the current task (a run left from an earlier task takes nothing). The event is
    /// numbered after the events the log holds, added to `executionEvents` at once and reconciled
    /// (`reconcileExecutionRun`), and handed to the store writer, behind every write queued before it.
    /// When the store answers, its stored form (with the sequence and phase it may have corrected) takes
    /// the event's place; an event the store finds already logged leaves the log again; an append that
    /// fails (a database error, a write lock held too long) keeps the event as `needsInput`, classified
    /// "sqlite-append-failed", and makes the run need attention for that reason. Either way the run is
    /// reconciled again. Without a store the event stays as built. Returns false, having changed nothing,
    /// without a current run of the current task or for an event the log already holds (an adapter item
    /// whose category and phase were logged).
    bool appendAuditEvent(const ExecutionAuditEvent& event);

    /// Brings the current run's counters, status and completion time up to date from its events,
    /// evaluates it against the context pack's manifest, publishes both and queues their saves (a failed
    /// save is ignored). Nothing without a run of the current task or without a manifest.
    void reconcileExecutionRun();

    /// From now on `reconcileExecutionRun` only notes that the run needs it, and queues no save: a live turn
    /// folds a batch of events in one turn of the event loop, reconciles once after it (`settleExecutionRun`)
    /// and saves at most every few hundred milliseconds (`settleExecutionRun(true)`). The run ends the same.
    void deferExecutionRunReconciliation();
    /// While deferred: the reconciliation the events since the last one asked for, published; with `save`,
    /// also the saves of the run and its evaluation when a reconciliation changed them since they were last
    /// queued. Nothing otherwise.
    void settleExecutionRun(bool save);
    /// Ends the deferral, settling and saving first when `settle` (a turn that ended), or dropping what it
    /// held (a turn left behind by a project switch, whose run is no longer the one in hand).
    void endExecutionRunDeferral(bool settle);

    /// The manual offline evaluation: records "run.manual-offline-evaluation", reconciles, saves the whole
    /// state and reports the evaluation's conclusion. Refused without a run of the current task and a
    /// context manifest.
    void runOfflineExecutionEvaluation();

    /// Pins a failed or needs-attention run (or one with a failed assertion) as a structural regression
    /// case, at most one per run, and saves the case; the store keeps the run while the case names it.
    void promoteFailedTraceToRegression();

    /// Every structured trace the store holds (the current trace alone without a store) as JSON lines.
    /// Throws the store's or the encoder's error. Waits for the store writer's earlier work.
    std::string safeTraceJSONLines();

    /// The current run, its events and its evaluation as JSON lines. Throws TolvarineError::commandFailed
    /// "No execution run is available for export." without a run, and the encoder's error.
    std::string safeExecutionJSONLines() const;

    // ---- the exports' text, made off the GUI thread (TaskPipelineExports.cpp) ----

    /// What an export makes: its text, or the message of the error that kept it from being made.
    struct ExportText {
        std::string text;
        std::optional<std::string> error;
    };

    /// `safeTraceJSONLines` without blocking the GUI thread: the traces are read on the store writer, behind
    /// every write queued before, and encoded there; `deliver` runs with the text on the GUI thread, unless
    /// the project was switched meanwhile. Without a store the current trace is encoded on a worker.
    void makeSafeTraceJSONLines(std::function<void(ExportText)> deliver);

    /// `safeExecutionJSONLines` of the run, its events and its evaluation as they are now, encoded on a
    /// worker and delivered like the traces. Without a run `deliver` gets the error at once, before this
    /// returns.
    void makeSafeExecutionJSONLines(std::function<void(ExportText)> deliver);

    // ---- model routes and role bindings (TaskPipelineModelRouting.cpp) ----

    /// Recomputes `modelRoutes` from the built-in table and the registered endpoints. When an active plan
    /// revision's fresh model selections differ from the recorded ones (or one is not ready), the
    /// revision becomes stale (in the history too), it and the fresh selections are saved, and the plan is
    /// checked again (`bindingDrift`). A proposed revision whose fresh selections differ gets them
    /// (unsaved, as the proposal is) and is checked again. Sets no status text. The keyring
    /// credentials of registered endpoints are looked up off the GUI thread the first time (and again
    /// after a project switch); until they are answered the plan is not judged, and it is judged when they
    /// are.
    void refreshModelRoutes();

    /// The binding of `role` in the selected project: agent override, task override, the role's default,
    /// then the automatic target (`automaticTargetID`, else the target of the role's route); router,
    /// docsChecker and releaseChecker always bind to deterministic local execution. Only a `ready` binding
    /// may run a model; otherwise its reason says why. Credentials are judged from the cached answers, never
    /// by asking the keyring here. Changes nothing and never fails.
    ResolvedModelBinding resolvedModelBinding(AgentRole role,
                                              const std::optional<std::string>& agentOverrideTargetID = std::nullopt,
                                              const std::optional<std::string>& taskOverrideTargetID = std::nullopt,
                                              const std::optional<std::string>& automaticTargetID = std::nullopt) const;

    /// The binding of `role` in a roster project, handed to `deliver` on the GUI thread. For the selected
    /// project (or with `usesSelectedProjectSettings`) it is `resolvedModelBinding` with the agent override,
    /// delivered before this returns. For another project, that project's own endpoints and role defaults
    /// decide, read on a worker from its store (opened for the lookup alone and closed at once; a store that
    /// cannot be read counts as empty); the answer is dropped when the project is switched meanwhile.
    void resolvedModelBindingForProject(AgentRole role, const std::string& projectRoot,
                                        bool usesSelectedProjectSettings,
                                        const std::optional<std::string>& agentOverrideTargetID,
                                        std::function<void(ResolvedModelBinding)> deliver);

    /// Every target of the routes and registered endpoints that allows `role`, disabled ones included, in
    /// the catalog's order.
    std::vector<ModelTarget> compatibleModelTargets(AgentRole role) const;

    /// The target of the role's default; none on Auto or without a default.
    std::optional<std::string> roleModelTargetID(AgentRole role) const;

    /// Saves a new default target for `role` (none: Auto) through the role-binding committer on the store
    /// writer, under a claim of its own; only once it is stored does the routing view change, the routes
    /// refresh (which may make an active plan stale) and the whole state save. Refused for the
    /// deterministic roles and, with its own text, without a store or when the save fails.
    void setRoleModelTarget(AgentRole role, std::optional<std::string> targetID);

    /// The cached answers to whether endpoint credentials can be had.
    const CredentialAnswers& credentialAnswers() const { return m_credentials; }

    // ---- delegated and harness runs (TaskPipelineDelegatedRuns.cpp) ----

    /// Hands the trimmed prompt, with the assembled context, to the Codex program in one non-interactive run
    /// on a worker (under the "delegatedCodex" claim): refused for an empty prompt, by the model-call gate, or
    /// when the implementer is not bound ready to a Codex runtime. The task moves to execution, and to
    /// review only when every command of the report exited with 0; the report becomes the verification
    /// report and the state is saved. Not cancellable from the interface; the window's close ends it.
    void runDelegatedCodex();

    /// Runs the project's harness scripts (task contract and verification plan) on a worker under the
    /// "harness" claim, after the gate; publishes the harness report and saves. Never moves the stage.
    void runHarness();

    // ---- local verification (TaskPipelineVerification.cpp) ----

    /// The verify step: after the gate (and, for implementation and release tasks, an active plan whose
    /// checks before verification pass), runs the verification commands, the diff review and the docs check
    /// on a worker under the "verification" claim; then records the trace, the audit events and the plan
    /// checks before closeout, and moves the task to closeout when everything passed, else to verification.
    void runLocalVerification();

    // ---- coding plan and slice waves (TaskPipelineSliceWaves.cpp) ----

    /// Refreshes the chief brief and the planning surfaces, proposes a plan revision, rebuilds the board and
    /// saves; says whether a revision awaits activation.
    void planMultiAgentCoding();

    /// Runs the active revision's coding slices in dependency-ordered waves on a worker under the
    /// "sliceWaves" claim, after the gate, the plan checks before dispatch, a ready binding for every model
    /// task and the policy of every compatible-endpoint call. The outcomes go to the revision that was
    /// dispatched (shown or in the history), as task checkpoints; a proposal shown meanwhile gets none.
    /// Not cancellable from the interface; the window's close ends its slices.
    void runMultiAgentSlices();

    /// The binding a slice run gives each task of `revision`, by task id: its owner's, with the task's pin as
    /// task override and the model its selection record chose (the first record of the task) as automatic
    /// target.
    std::map<Uuid, ResolvedModelBinding> plannedTaskBindings(const PlanRevision& revision) const;

    /// For each task of `revision` of a model kind whose binding is not ready, by task id: why a slice run
    /// would refuse it and what the user can register or pin. Shown before activation, so that the refusal
    /// does not first arrive at the run.
    std::map<Uuid, std::string> plannedTaskRunnerGaps(const PlanRevision& revision) const;

    // ---- custom model endpoints and conversation retention (TaskPipelineCustomModels.cpp) ----

    /// Registers the endpoint of the form: its key (compatible endpoints with keyring storage) goes only
    /// into the keyring, the endpoint must resolve as runnable, and its row is committed, all on the store
    /// writer; only then is it listed, the routes refreshed and the form's texts emptied. Refusals and
    /// failures go to the status line and change nothing else; a key written for a refused registration is
    /// deleted again.
    void registerCustomModel();

    /// Removes an endpoint that no role default, plan revision or persistent agent names: its row, then its
    /// keyring item (the row written back when that fails), committed before the routing view changes.
    void removeCustomModel(const UserModelEndpoint& endpoint);

    /// Saves the draft retention limits, clamped, and shows them once stored.
    void saveProjectModelRetention();

    /// Whether the draft's limits differ from the saved ones (raw values).
    bool hasUnsavedProjectModelSettings() const;

    /// The saved retention limits of a run in `root`, handed to `deliver` on the GUI thread: the selected
    /// project's (never the draft) before this returns; another project's first stored row, read on a
    /// worker from its own store (the defaults when it has none or cannot be read).
    void projectModelSettingsForExecution(const std::string& root, bool usesSelectedProjectSettings,
                                          std::function<void(ProjectModelSettings)> deliver);

    // ---- project knowledge (TaskPipelineKnowledge.cpp) ----

    /// Takes the sources of the context pack's evidence into the project's knowledge sources (a source
    /// seen again keeps its id, one no longer seen turns invalid), re-validates the cards against them,
    /// publishes a new snapshot, queues the saves of every source, card and the snapshot (failures
    /// ignored) and records "knowledge.snapshot". Sets no status text. Context collection runs it.
    void refreshKnowledgeSnapshot();

    /// Approves one evidence item of the context pack as a redacted project knowledge card: refused when the
    /// item is gone, cannot be a source, belongs to shared governance, or its text is empty after redaction
    /// or too long. The card and its source are saved, the snapshot refreshed, "knowledge.card.promoted"
    /// recorded; an active plan then turns stale (in `goalPlanHistory` too) and is checked again
    /// (`bindingDrift`), and without one a plan is proposed. Saves the whole state.
    void promoteContextEvidenceToKnowledge(const Uuid& evidenceID);

    /// Revokes a card (never deleted): saved, the snapshot refreshed, an active plan made stale and
    /// checked again; saves the whole state. Nothing for an unknown id.
    void revokeKnowledgeCard(const Uuid& cardID);

    // ---- goal plans (TaskPipelineGoalPlans.cpp) ----

    /// Proposes the next revision of the task's goal-driven plan from the task, the prompt, the context
    /// manifest and the knowledge snapshot (refreshed first when there is none): its parent is the active
    /// revision of the task (never a stale, superseded, rejected or proposed one), its version the
    /// parent's + 1 (1 without one). The proposal is shown, kept in memory only until it is activated or
    /// rejected, given a model per planned task (`selectModels`) and checked (`contextCompleted`); the
    /// coding plan and work items of an earlier revision are cleared and "plan.revision.proposed" is
    /// recorded. Refused without a context manifest; saves nothing. Context collection runs it.
    void proposeGoalDrivenPlan();

    /// Chooses a model for every planned task of `revision` (a task's own pin first, else its owner
    /// role's default, else automatic), publishes the records in place of any earlier selection, saves
    /// them unless the revision is still proposed, and records "model.assignment" (`needsInput` when one
    /// task has no ready model).
    void selectModels(const PlanRevision& revision);

    // ---- plan activation, rejection and model pins (TaskPipelinePlanActivation.cpp) ----

    /// Activates the proposed revision: refused without one, with structural issues, or when the plan
    /// checks before dispatch find a required failure (their results stay shown; the refusal names the
    /// first required check that failed). Otherwise the revision
    /// is committed as active, together with the revision it supersedes (any active one in the history,
    /// also of an earlier task record), in one store transaction under the "planTransition" claim; only
    /// then does memory change: models are selected and saved, the plan checked again, the coding plan
    /// projected, "plan.revision.activated" recorded and the state saved. A failed commit ("Plan activation
    /// failed: " and why, also without a store) changes nothing and can be retried. Nothing while another
    /// plan transition is being committed.
    void activateGoalPlan();

    /// The refusal that activateGoalPlan would give now, in its words, with the checks before dispatch run
    /// on the shown revision but not published; none when the activation would go ahead. A panel asks at
    /// every refresh: the answer is kept until one of the fields it is judged from changes.
    std::optional<std::string> activationRefusal() const;
    /// The fields activationRefusal is judged from: a view that shows it refreshes when one of them changes.
    static std::span<const WorkbenchField> activationInputs();

    /// Rejects the proposed revision (saved; nothing of it is dispatched) and clears the coding plan; an
    /// active revision of the task keeps its state. Nothing without a proposed revision.
    void rejectGoalPlan();

    /// Pins one planned task of the proposed revision to a model target (none: Auto), selects the models
    /// again and checks the plan (`bindingDrift`); nothing is saved, as the pin lives with the proposal.
    /// Refused for any revision that is not proposed and for an unknown task.
    void setTaskModelTarget(const Uuid& taskID, std::optional<std::string> targetID);

    // ---- plan reconciliation (TaskPipelinePlanReconciliation.cpp) ----

    /// Runs the plan checks of the current revision at `trigger` (with the run evaluation's verdict before
    /// closeout), publishes the reconciliation, appends its results to `taskCheckResults`, and takes up the
    /// update proposal it may make unless an equal one (same base revision and reason codes) is pending, or
    /// its approval would leave the active plan as it is (it could only be proposed again after it); records
    /// "task.update.proposed" for a new proposal and "task.check" (`failed` on a blocking failure). Results
    /// and proposals of a revision that is not proposed are saved. Nothing without a revision or a knowledge
    /// snapshot. Sets no status text: callers decide what a blocking failure means to them. Answers the
    /// pending proposal that stands for this reconciliation's failures: the one taken up, or the equal one
    /// pending before; none when no update was taken up.
    std::optional<TaskUpdateProposal> reconcileGoalPlan(TaskCheckTrigger trigger, std::optional<bool> evaluationPassed);

    /// Turns a pending update proposal into the next active revision, bound to the present context and
    /// knowledge, and commits it with the superseded revision and the approved proposal in one store
    /// transaction (under the "planTransition" claim); memory changes only once it is committed, then
    /// models are selected, the plan checked before dispatch, the coding plan projected, the state saved.
    /// Refusals (not pending, stale, a running task affected, an invalid graph, no store, a failed commit)
    /// go to the status line and change nothing. Nothing for an unknown id, without a revision, or while
    /// another plan transition is being committed.
    /// An approval that would leave the active plan as it is (the same plan, active already) is refused
    /// ("Plan update not approved: it changes nothing in the plan"), and one that would activate a revision
    /// failing one of the checks the proposal was made for (on the models it would select then) with what
    /// the user must change instead.
    void approveTaskUpdateProposal(const Uuid& proposalID);

    /// What the user must change before the pending proposal `proposalID` can be approved: set when its
    /// approval would leave the active plan as it is, or activate a revision that fails one of the checks it
    /// was proposed for, so that it would only be proposed again. None when it may be approved, or when the
    /// approval refuses it in words of its own (not pending, stale, a running task affected, an invalid
    /// graph).
    std::optional<std::string> updateProposalRemedy(const Uuid& proposalID) const;

    /// Marks a pending update proposal rejected and saves it; the plan stays as it is.
    void rejectTaskUpdateProposal(const Uuid& proposalID);

    /// Why `check` failed and what settles it, judged on its revision as it is now; none for a check that
    /// passed or is not required, or whose revision is no longer known.
    std::optional<FailedCheckReason> failedCheckReason(const TaskCheckResult& check) const;

    /// Why the checks that the proposal `proposalID` was made for failed, one reason per reason code in its
    /// order, judged on its base revision as it is now; none for an unknown proposal or base revision.
    std::vector<FailedCheckReason> updateProposalReasons(const Uuid& proposalID) const;

    /// The revision with this id: the shown one, else the latest entry of the history; null when neither.
    const PlanRevision* knownPlanRevision(const Uuid& id) const;

    // ---- context collection and local query expansion (TaskPipelineContext.cpp) ----

    /// The busy claims of a context collection and of a query expansion, each followed by a number of its own.
    static constexpr std::string_view contextCollectionClaim = "contextCollection:";
    static constexpr std::string_view queryExpansionClaim = "queryExpansion:";

    /// Turns the trimmed prompt into a new task (at the context stage) and a fresh context pack with its
    /// manifest: the workflow engine collects on a worker (the index refreshed, or rebuilt when
    /// `forceIndexRebuild`, into the project's database through a store the engine opens itself), the
    /// research's evidence joins the pack's and the whole is ranked into the manifest's retrieval budget.
    /// Then the knowledge snapshot, chief brief, execution surfaces and a plan proposal follow it and the
    /// state is saved. Refused for an empty prompt or without a research that matches the current task
    /// (it need not be approved). Clears the degraded-context approval. A collection or expansion started
    /// later wins: the result of an earlier one that ends after it is dropped.
    void collectTaskContext(bool forceIndexRebuild);

    /// Widens the deterministic query plan through the first enabled local Ollama-compatible endpoint with a
    /// base URL, under a policy check of the provider call (a denial stops it with the rule's explanation)
    /// and a single-use approval bound to the task, the plan's prompt, the endpoint, its model and the
    /// policy; only the plan's search keys are sent. The pack is replaced by the retrieval of the widened
    /// plan (or of the unchanged plan when the expansion was refused or failed) without a manifest, so a
    /// model call needs a new collection. Clears the degraded-context approval and saves the state.
    void expandRAGQueryWithLocalModel();

    /// Whether a local expansion endpoint is registered (enabled, local Ollama-compatible, with a base URL
    /// that is not empty); whether it is a loopback address the expansion itself decides.
    bool localRAGExpansionAvailable() const;

    // ---- the coding plan (TaskPipelineCodingPlan.cpp) ----

    /// The coding plan projected from the current revision when it is active and sound, with one work item
    /// per slice whose role has a route; otherwise neither. Then rebuilds the decision ledger.
    void planMultiAgentCodingSurfaces();

    // ---- the chief brief and decision ledger (TaskPipelineChiefBrief.cpp) ----

    /// The user's refresh: a new brief (and ledger), the capability board rebuilt, the state saved, and
    /// "Chief brief ready" on the status line.
    void refreshChiefBrief();

    /// A new chief brief of the current task, prompt, context pack, routes and registered endpoints, built on
    /// the machine alone (no model is called; the prompt is redacted before the brief holds it), then the
    /// decision ledger rebuilt. Sets no status text and saves nothing.
    void planChiefBrief();

    /// Rebuilds the decision ledger from the chief brief and the coding plan, slice run, verification (with
    /// a command) and diff review of the brief's task; none without a brief.
    void updateDecisionLedger();

    // ---- capabilities, routes and the board (TaskPipelineController.cpp) ----

    /// Probes Claude Code, publishes its manifest, then probes Codex in the selected project (generating
    /// the app-server schemas into its ".build/tolvarine-codex-schemas") and publishes that manifest; a
    /// failed Codex probe keeps the last good one and reports its error. Busy until both probes ended.
    void refreshCapabilities();

    /// Brings the planning surfaces up to date, then rebuilds the 24 rows of the capability board when
    /// one of the fields it reads changed since it was last built. Saves nothing and sets no status text.
    void refreshAdvancedCapabilities();

    /// The worktree plan of each of the task's roles, one work item per role with a route, and the
    /// preview of a live Codex turn for the prompt (absent when it cannot be encoded); redone only when the
    /// task, routes, prompt or folder changed, or another writer replaced them.
    void planAdvancedExecutionSurfaces();

    // ---- run control (TaskPipelineRunControl.cpp) ----

    /// The run-control snapshot of the hub's state now; rebuilt only when a field it reads changed.
    RunControlSnapshot runControlSnapshot() const;

    /// The six-lens delivery evaluation of the current task (its own review comments, a verification only
    /// with a command); rebuilt only when a field it reads changed.
    DeliveryEvaluationReport deliveryEvaluationReport() const;

    /// Carries out the snapshot's recommendation: research or context collection, a coding plan, slice
    /// waves or verification, each with its own checks; the guidance kinds only set the status line.
    void performRecommendedAction();

private:
    /// Publishes the trace of a finished run: `parts` carries what the run gathered (task, verification,
    /// agent results, spans, failure); the routes, review, decision ledger and run-control snapshot are the
    /// hub's. Published as still open: the hub's traces get no completion time.
    void publishRunTrace(StructuredTrace parts, TraceStatus status, Date now);
    /// Whether the current run was started for the current task.
    bool executionRunIsCurrentTasks() const;
    /// The reconciliation itself, published; false when there was nothing to reconcile.
    bool publishReconciledExecutionRun();
    /// Queues the saves of the current run and its evaluation.
    void saveExecutionRunAndEvaluation();
    /// Folds the store's answer to an append into the log: its stored form, a repeat, or a failure (none).
    void applyStoredAppend(const ExecutionEvent& sent, std::optional<std::optional<ExecutionEvent>> answer);

    /// Marks an active revision stale when fresh model selections drift from the recorded ones; selects the
    /// models of a proposed revision again (and checks it, `bindingDrift`) when they changed.
    void checkPlanBindings();
    /// The risk-first model choice of each planned task of `revision` under the present routes, role
    /// defaults and credential answers.
    std::vector<ModelSelectionRecord> freshModelSelections(const PlanRevision& revision) const;
    /// Shows `revision` as the current one and puts it last in the history, in place of its earlier entry.
    void publishPlanRevision(const PlanRevision& revision);
    /// Whether a plan transition is being committed: the plan operations wait for it.
    bool planTransitionInFlight() const;
    /// Commits the transition through the plan committer on the store writer under the "planTransition"
    /// claim, then hands the committed records to `committed` on the GUI thread, or the failure's text to
    /// `failed` (at once without a store). Nothing in memory changes here.
    void commitPlanTransition(std::optional<PlanRevision> superseded, PlanRevision active,
                              std::optional<TaskUpdateProposal> resolvedProposal,
                              std::function<void(CommittedPlanTransition)> committed,
                              std::function<void(std::string)> failed);
    /// Shows the committed active revision and puts the superseded one, then it, last in the history.
    void publishCommittedTransition(const CommittedPlanTransition& transition);
    /// What follows a committed transition: it is published, its models selected (and saved), the plan
    /// checked before dispatch, the coding plan projected, `eventName` recorded, the state saved and
    /// `status` shown, or, when a required check of the revision failed, `failedCheckPrefix` and the
    /// first failed check's name.
    void settleCommittedTransition(const CommittedPlanTransition& transition, std::string_view eventName,
                                   std::string status, std::string_view failedCheckPrefix);
    /// The remedy of a failed check that `next`, the revision an approval of `proposal` makes, would fail
    /// again (a check of the proposal's reason codes); none when it passes them.
    std::optional<std::string> repeatedCheckRemedy(const TaskUpdateProposal& proposal, const PlanRevision& next) const;
    /// The plan checks of `revision` at `trigger` under the present knowledge and context manifest, with
    /// the model choices `selections`; none without a knowledge snapshot. Publishes nothing.
    std::optional<PlanReconciliation> planChecks(const PlanRevision& revision,
                                                 const std::vector<ModelSelectionRecord>& selections,
                                                 TaskCheckTrigger trigger, std::optional<bool> evaluationPassed) const;
    /// Marks stale every pending update proposal that `active`, just activated and checked, leaves without a
    /// base or a cause: one made against another revision or another binding, which an approval could only
    /// refuse, and one made against it (while it was proposed) none of whose reasons is a reason of a
    /// required check that fails now.
    void retireSettledProposals(const PlanRevision& active);
    /// After a card changed: an active revision turns stale (saved) and is checked again (`bindingDrift`).
    /// Answers whether there was one.
    bool markActivePlanStaleForKnowledge();
    /// Whether a role default, a plan revision or an archived agent session names the endpoint.
    bool customModelIsReferenced(const UserModelEndpoint& endpoint) const;
    /// Asks the keyring for these references on a worker and records the answers.
    void lookUpCredentials(std::vector<SecretReference> references);

    /// What the reconciliations held back while a live turn folds owe: a reconciliation, the saves.
    struct DeferredRunLedger {
        bool reconcilePending = false;
        bool savePending = false;
    };

    /// The model-call gate as the runs of this controller call it, for `step`.
    bool passesModelCallGate(GatedStep step = GatedStep::modelCall);
    /// Takes a run's busy claim; when that run is already going, says so and answers false.
    bool claimRun(std::string_view claim);
    /// Everything of a verification after its worker: reports, trace, events, plan checks, stage, status.
    void finishLocalVerification(VerificationReport report, DiffReviewReport review,
                                 std::vector<DocsGovernanceIssue> docsIssues, const Uuid& taskID, Date startedAt,
                                 std::chrono::nanoseconds elapsed);
    /// Writes the slice outcomes into the dispatched revision, wherever it is kept now, with checkpoints.
    void applySliceOutcomes(const std::vector<AgentWorkResult>& results, const Uuid& dispatchedRevisionID);
    /// Everything of a slice run after its worker: outcomes, trace, events, plan checks, stage, status.
    void finishSliceWaves(SliceExecutionReport report, const Uuid& dispatchedRevisionID, Date startedAt,
                          std::chrono::nanoseconds elapsed);

    /// The stamps of `fields` now, in order.
    std::vector<std::uint64_t> fieldStamps(std::span<const WorkbenchField> fields) const;

    /// The gate's plan check of an implementation or release task: the active revision's fingerprints and
    /// its models' fresh selections against the present ones; a drifted revision is made stale, saved and
    /// checked again. False when it refused, its text on the status line.
    bool requireCurrentGoalPlan(const std::string& policyHash, const std::string& sandboxFingerprint, GatedStep step);

    /// Whether fresh model choices of `revision` drift from the recorded ones. Kept with what it was judged
    /// from (the revision, routes, role defaults, recorded choices and credential answers), so that a gate
    /// called again on unchanged inputs does not select every planned task's model anew.
    bool modelChoicesDrifted(const PlanRevision& revision);

    /// A new context request (a collection or an expansion): the earlier ones no longer apply. Returns its
    /// number.
    std::uint64_t beginContextRequest() { return ++m_contextRequest; }
    /// Whether the request is still the latest one.
    bool isLatestContextRequest(std::uint64_t request) const { return request == m_contextRequest; }
    /// The expansion client for this binding: the one kept when it was made for the same binding, so that an
    /// approval's nonce, once spent, stays spent; else a new one, kept from now on.
    std::shared_ptr<LocalQueryExpansionClient> expansionClient(const Uuid& taskID, const std::string& endpoint,
                                                               const std::string& model, const std::string& policyHash,
                                                               const std::string& projectRoot);

    WorkbenchViewModel& m_hub;
    std::optional<DeferredRunLedger> m_deferredRunLedger;
    /// What the append and the reconciliation need of the logged events, as the log stood at `stamp` (the field's
    /// stamp after the append that kept it) with `size` events: the repeat keys, and the tallies of the run and of
    /// its evaluation. Kept by each append, so that a turn of thousands of tool events logs and reconciles each at
    /// the same cost; made afresh from the log after a change made elsewhere.
    struct LoggedEvents {
        std::optional<std::uint64_t> stamp;
        std::size_t size = 0;
        std::unordered_set<std::string> repeatKeys;
        ExecutionRunTally run;
        RunEvaluationTally evaluation;
    };
    /// The logged events' tallies, made afresh when the log changed since they were kept.
    LoggedEvents& loggedEvents();
    LoggedEvents m_loggedEvents;
    CredentialAnswers m_credentials;
    /// The stamps of their inputs when the board, the planning surfaces, the snapshot and the evaluation
    /// were last built: each is rebuilt only when one moved.
    std::vector<std::uint64_t> m_boardStamps;
    std::vector<std::uint64_t> m_surfaceStamps;
    mutable std::optional<std::pair<std::vector<std::uint64_t>, RunControlSnapshot>> m_snapshotCache;
    mutable std::optional<std::pair<std::vector<std::uint64_t>, DeliveryEvaluationReport>> m_evaluationCache;
    /// The project the keyring answers were made in; a switch asks again.
    std::string m_credentialsProject;
    /// The number of the latest context collection or expansion started.
    std::uint64_t m_contextRequest = 0;
    std::shared_ptr<LocalQueryExpansionClient> m_expansionClient;
    /// The last verdict of `modelChoicesDrifted` and its inputs.
    struct ModelDriftVerdict;
    std::shared_ptr<const ModelDriftVerdict> m_modelDriftVerdict;
    /// What a verdict on a plan decision was judged under: the stamps of the fields it reads, and the keyring
    /// answers.
    struct VerdictInputs {
        std::vector<std::uint64_t> stamps;
        CredentialAnswers credentials;
    };
    /// Whether a verdict judged under `inputs` still holds for `fields` now; when not, `inputs` become the
    /// present ones, for the verdict to be judged again.
    bool verdictHolds(std::optional<VerdictInputs>& inputs, std::span<const WorkbenchField> fields) const;
    /// The remedies of update proposals (none where one may be approved), and what they were judged under.
    mutable std::optional<VerdictInputs> m_remedyInputs;
    mutable std::map<Uuid, std::optional<std::string>> m_proposalRemedies;
    /// The refusal of an activation (none where it would go ahead), and what it was judged under.
    mutable std::optional<VerdictInputs> m_activationInputs;
    mutable std::optional<std::string> m_activationRefusal;
};

}  // namespace tolvarine
