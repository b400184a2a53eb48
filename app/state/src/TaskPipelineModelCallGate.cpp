// The model-call gate, which binds every model call to what was reviewed (the approved research, a fresh
// context manifest, the policy, sandbox and tool catalog it was made under, a current plan, and a complete or
// explicitly approved retrieval), and the degraded-context approval that lets an implementation or release
// task go on an incomplete retrieval.
#include "state/TaskPipelineController.hpp"

#include "PlanSelectionDrift.hpp"
#include "StoreSaves.hpp"
#include "context/PromptPrivacy.hpp"
#include "context/RAGContextGate.hpp"
#include "governance/ExecutionToolCatalog.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "models/ModelRoute.hpp"
#include "models/RoleModelBinding.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlanRevision.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {
namespace {

constexpr std::string_view researchMissingMessage = "Research current task plugins and Skills before execution";
constexpr std::string_view catalogIncompleteMessage =
    "The local capability catalog is incomplete; execution remains locked";
constexpr std::string_view approvalMissingMessage = "Review and approve the task research before execution";
constexpr std::string_view onlineResearchMissingMessage =
    "Successful online plugin and Skill research is required before execution";
constexpr std::string_view bindingDriftMessage =
    "Policy, sandbox, or tool catalog drifted; recollect context before execution";
constexpr std::string_view planDriftMessage =
    "Knowledge, context, model capability, Policy, or sandbox drifted; review a new plan revision";

/// The refusals that name what the gate holds back.
struct GateRefusals {
    std::string_view budgetExceeded;
    // Covers a missing manifest as well as one that is unusable for a reason other than the
    // budget.
    std::string_view freshManifest;
    std::string_view activePlan;
    std::string_view retrievalFailed;
    // Used for each refused retrieval whose status is not failed.
    std::string_view degradedApprovalNeeded;
};

constexpr GateRefusals modelCallRefusals{
    .budgetExceeded = "Mandatory context exceeds the 12,000-token budget; no model call was started",
    .freshManifest = "A fresh context manifest is required before model execution",
    .activePlan = "Activate a current goal-driven plan before model execution",
    .retrievalFailed = "RAG retrieval failed; model invocation remains locked",
    .degradedApprovalNeeded =
        "Implementation and release model calls require explicit approval for this incomplete RAG snapshot"};

// Verification runs the project's own commands, no model: its refusals say so.
constexpr GateRefusals verificationRefusals{
    .budgetExceeded = "Mandatory context exceeds the 12,000-token budget; verification was not started",
    .freshManifest = "A fresh context manifest is required before verification",
    .activePlan = "Activate a current goal-driven plan before verification",
    .retrievalFailed = "RAG retrieval failed; verification remains locked",
    .degradedApprovalNeeded =
        "Verification of an implementation or release task requires explicit approval for this incomplete RAG "
        "snapshot"};

// The harness runs the project's own scripts, no model either.
constexpr GateRefusals harnessRefusals{
    .budgetExceeded = "Mandatory context exceeds the 12,000-token budget; the harness was not started",
    .freshManifest = "A fresh context manifest is required before the harness run",
    .activePlan = "Activate a current goal-driven plan before the harness run",
    .retrievalFailed = "RAG retrieval failed; the harness remains locked",
    .degradedApprovalNeeded =
        "The harness of an implementation or release task requires explicit approval for this incomplete RAG "
        "snapshot"};

// The switch has no default label, so a compiler can warn when a new step is left without a case.
// A model call breaks out to the last return, which also gives any other value a result. The
// returned reference stays valid, as the three sets are constants of this file.
const GateRefusals& refusalsFor(TaskPipelineController::GatedStep step) {
    switch (step) {
        case TaskPipelineController::GatedStep::verification:
            return verificationRefusals;
        case TaskPipelineController::GatedStep::harness:
            return harnessRefusals;
        case TaskPipelineController::GatedStep::modelCall:
            break;
    }
    return modelCallRefusals;
}
constexpr std::string_view degradedApprovalNotNeededMessage =
    "The current task does not require a degraded-context approval";
constexpr std::string_view degradedApprovedMessage =
    "Approved this exact incomplete RAG snapshot once; prompt, index, task, or policy drift will revoke it";
/// The execution binding of an approval given on a pack without a manifest, which no model call accepts.
constexpr std::string_view legacyExecutionBinding = "legacy";

/// The task types that need an active plan and may need a degraded-context approval.
bool needsPlanAndRetrievalApproval(TaskType type) {
    return type == TaskType::implementation || type == TaskType::release;
}

// Empty when the pack has no query plan, so that the retrieval gate can tell a missing fingerprint
// from a present one.
std::optional<std::string> packQueryFingerprint(const ContextPack& pack) {
    if (!pack.queryPlanSummary) return std::nullopt;
    return pack.queryPlanSummary->promptFingerprint;
}

}  // namespace

// The first check that fails sets the status message and ends the gate with false. The order
// matters, because later checks rely on earlier ones: the approval branch reads the stored
// research, and the plan and retrieval checks read the manifest without testing for it. The step
// changes the wording of some refusals, never the conditions. A refusal can also have lasting
// effects: drift drops the degraded-context approval or turns the plan stale.
bool TaskPipelineController::requireApprovedCapabilityPreflight(GatedStep step) {
    const auto& refusals = refusalsFor(step);
    const auto refuse = [this](std::string_view message) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(message));
        return false;
    };
    // The reset state of a project still loading is not the project's.
    if (m_hub.refuseWhileProjectLoads()) return false;
    if (!capabilityPreflightMatchesCurrentTask()) return refuse(researchMissingMessage);
    // One missing approval has three possible reasons, told apart in this order. An incomplete
    // local scan is named first, even when the online research failed too. With a complete scan, a
    // successful online search means that just the user's approval is outstanding, and any other
    // online status asks for the research.
    if (!taskExecutionApproved()) {
        // The research matches, so one is stored.
        const auto& research = *m_hub.state().taskCapabilityPreflight;
        if (research.localScanStatus == LocalCapabilityScanStatus::incomplete) return refuse(catalogIncompleteMessage);
        return refuse(research.onlineStatus == CapabilityPreflightOnlineStatus::succeeded
                          ? approvalMissingMessage
                          : onlineResearchMissingMessage);
    }

    const auto& state = m_hub.state();
    const auto& manifest = state.contextPack.manifest;
    // A missing manifest and an unusable one both stop here. The budget is named when a manifest
    // is there and its status says so; without a manifest the fresh-manifest text is used.
    if (!manifest || !manifest->isUsableForModelCall()) {
        const bool overBudget = manifest && manifest->budget.status == ContextBudgetStatus::budgetExceeded;
        return refuse(overBudget ? refusals.budgetExceeded : refusals.freshManifest);
    }

    // The policy file is read again: an edit since the collection must stop the call.
    auto policy = m_hub.services().localPolicyEngine.load(state.selectedProjectPath);
    // Resolved from the hash of the policy just loaded, not from the one in the state, so an edit
    // of the policy file also reaches the sandbox comparison.
    const auto sandboxFingerprint = SandboxProfileResolver()
                                        .resolve(state.taskRun.taskType, state.selectedProjectPath, policy.policyHash)
                                        .fingerprint();
    // One difference is enough. If the context was collected under policy hash A and the file now
    // gives B, the first comparison fails, the approval is dropped and the call is refused, even
    // with the same tool catalog. The state keeps its earlier policy, since the new one is
    // published further down.
    if (manifest->policyHash != policy.policyHash || manifest->sandboxFingerprint != sandboxFingerprint ||
        manifest->toolCatalogFingerprint != ExecutionToolCatalog::codexV1Fingerprint()) {
        // An approval given under the old binding must not outlive it.
        m_hub.degradedContextApproval().reset();
        return refuse(bindingDriftMessage);
    }

    // Other task types skip the plan check and go straight on to the retrieval check. The plan is
    // held against the values computed here, not against older ones from the state.
    if (needsPlanAndRetrievalApproval(state.taskRun.taskType) &&
        !requireCurrentGoalPlan(policy.policyHash, sandboxFingerprint, step)) {
        return false;
    }

    // Published after the bindings have matched, so the retrieval check below reads this hash from
    // the state. The move must come after the last use of `policy` above.
    m_hub.set<WorkbenchField::projectPolicy>(std::move(policy));
    const auto& current = m_hub.state();
    const auto& pack = current.contextPack;
    // Decides on the retrieval status together with the approval, if one is held. The task, query,
    // index, policy and manifest binding are passed beside the approval, so it can be matched to
    // this exact pack.
    const bool permitted = RAGContextGate::permitsModelInvocation(
        current.taskRun.id, current.taskRun.taskType, pack.retrievalStatus, packQueryFingerprint(pack),
        pack.indexFingerprint, current.projectPolicy.policyHash, pack.manifest->approvalBindingFingerprint(),
        current.degradedContextApproval);
    if (!permitted) {
        // A failed retrieval gets its own text, because an approval is offered for an incomplete
        // one and not for a failed one.
        return refuse(pack.retrievalStatus == RAGRetrievalStatus::failed ? refusals.retrievalFailed
                                                                         : refusals.degradedApprovalNeeded);
    }
    // The approval stays: a delegated run hands it on to the engine.
    return true;
}

// The caller must have made sure that the context pack has a manifest, as it is read here without
// a test. A drifted plan is turned stale for good, not just refused: the next call finds no active
// plan and gives the active-plan refusal instead of the drift message.
bool TaskPipelineController::requireCurrentGoalPlan(const std::string& policyHash,
                                                    const std::string& sandboxFingerprint, GatedStep step) {
    const auto& state = m_hub.state();
    // A missing knowledge snapshot counts as having no current plan, since the knowledge
    // fingerprint would have nothing to be compared with.
    if (!state.goalPlanRevision || state.goalPlanRevision->state != PlanRevisionState::active ||
        !state.knowledgeSnapshot) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(refusalsFor(step).activePlan));
        return false;
    }
    const auto& revision = *state.goalPlanRevision;
    const auto& manifest = *state.contextPack.manifest;
    // The policy hash and the sandbox fingerprint are the caller's fresh values. The tool catalog
    // is taken from the manifest, which the caller has already matched to the current catalog.
    const bool fingerprintsDrifted = revision.promptFingerprint != PromptPrivacy::fingerprint(state.taskPrompt) ||
                                     revision.contextFingerprint != manifest.contextFingerprint() ||
                                     revision.knowledgeFingerprint != state.knowledgeSnapshot->fingerprint() ||
                                     revision.policyHash != policyHash ||
                                     revision.toolCatalogFingerprint != manifest.toolCatalogFingerprint ||
                                     revision.sandboxFingerprint != sandboxFingerprint;
    // The model re-selection is pure, so it is skipped once the fingerprints already drifted.
    if (!fingerprintsDrifted && !modelChoicesDrifted(revision)) return true;

    // Copied before publishing, because `revision` refers to the state that publishing overwrites.
    auto stale = revision;
    stale.state = PlanRevisionState::stale;
    // One copy stays in the history, the stale one: an active copy left there would be saved and restored as
    // active.
    publishPlanRevision(stale);
    enqueueStoreSave(m_hub, "savePlanRevision", [stale](LocalSQLiteStore& store) { store.savePlanRevision(stale); });
    reconcileGoalPlan(TaskCheckTrigger::bindingDrift, std::nullopt);
    m_hub.set<WorkbenchField::statusMessage>(std::string(planDriftMessage));
    return false;
}

// The last answer of modelChoicesDrifted, with a full copy of each input it was worked out from.
// An input that the selection starts to read must be added here and to the comparison, or an
// outdated answer would be returned.
struct TaskPipelineController::ModelDriftVerdict {
    PlanRevision revision;
    std::vector<ModelRoute> routes;
    std::vector<RoleModelBinding> roleBindings;
    std::vector<ModelSelectionRecord> recorded;
    CredentialAnswers credentials;
    bool drifted = false;
};

// Answers from the kept verdict while its five inputs are unchanged, so repeated gate calls do not
// select the models again. When one of them differs, for example after a new role default, the
// models are selected afresh.
bool TaskPipelineController::modelChoicesDrifted(const PlanRevision& revision) {
    const auto& state = m_hub.state();
    // The selection reads nothing else: the environment is the hub's, fixed at launch, and the clock only
    // stamps the records.
    if (const auto& kept = m_modelDriftVerdict; kept && kept->credentials.isSameSnapshotAs(m_credentials) &&
                                                kept->revision == revision && kept->routes == state.modelRoutes &&
                                                kept->roleBindings == state.roleModelBindings &&
                                                kept->recorded == state.modelSelectionRecords) {
        return kept->drifted;
    }
    // The fresh selections serve the comparison alone: they are neither published nor saved, so a
    // check that finds drift leaves the recorded choices as they are.
    const bool drifted = planSelectionsDrifted(freshModelSelections(revision), state.modelSelectionRecords);
    // Replaces the verdict before it. A single one is held, so going back to an earlier revision
    // works the answer out again.
    m_modelDriftVerdict = std::make_shared<const ModelDriftVerdict>(ModelDriftVerdict{
        revision, state.modelRoutes, state.roleModelBindings, state.modelSelectionRecords, m_credentials, drifted});
    return drifted;
}

// Tells whether the current task is waiting for the user's approval. It goes by the policy held in
// the state, while the gate reads the policy file again, so a false here does not promise that the
// gate will pass.
bool TaskPipelineController::needsDegradedContextApproval() const {
    const auto& state = m_hub.state();
    const auto& pack = state.contextPack;
    // A pack over its token budget asks for no approval, whatever its retrieval status.
    if (pack.manifest && pack.manifest->budget.status == ContextBudgetStatus::budgetExceeded) return false;
    if (pack.retrievalStatus != RAGRetrievalStatus::incomplete) return false;
    if (!needsPlanAndRetrievalApproval(state.taskRun.taskType)) return false;
    const auto binding =
        pack.manifest ? std::optional(pack.manifest->approvalBindingFingerprint()) : std::optional<std::string>();
    // An approval that already fits this pack makes the gate permit the call, so the answer turns
    // false once it is given. If the index or the prompt of the query changes later, the old
    // approval is passed with values it was not given for.
    return !RAGContextGate::permitsModelInvocation(
        state.taskRun.id, state.taskRun.taskType, pack.retrievalStatus, packQueryFingerprint(pack),
        pack.indexFingerprint, state.projectPolicy.policyHash, binding, state.degradedContextApproval);
}

// The policy is refreshed before the state is read, because its hash becomes part of the approval.
void TaskPipelineController::approveDegradedContext() {
    m_hub.refreshProjectPolicy();
    const auto& state = m_hub.state();
    const auto& pack = state.contextPack;
    // The query plan and the index fingerprint are required because both are read without a
    // further test when the approval is filled in. A manifest is not required.
    if (pack.retrievalStatus != RAGRetrievalStatus::incomplete || !pack.queryPlanSummary || !pack.indexFingerprint ||
        !needsPlanAndRetrievalApproval(state.taskRun.taskType)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(degradedApprovalNotNeededMessage));
        return;
    }
    // Replaces an earlier approval, so at most one is held. The random nonce makes two approvals
    // of the same pack distinct.
    m_hub.degradedContextApproval() = DegradedContextApproval{
        .taskID = state.taskRun.id,
        .queryFingerprint = pack.queryPlanSummary->promptFingerprint,
        .indexFingerprint = *pack.indexFingerprint,
        .policyHash = state.projectPolicy.policyHash,
        .executionBindingFingerprint =
            pack.manifest ? pack.manifest->approvalBindingFingerprint() : std::string(legacyExecutionBinding),
        .issuedAt = m_hub.now(),
        .nonce = Uuid::random()};
    m_hub.set<WorkbenchField::statusMessage>(std::string(degradedApprovedMessage));
}

}  // namespace tolvarine
