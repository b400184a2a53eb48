// Reconciliation of a plan revision at a trigger point: the eight task checks and the update proposal
// that a failed required check brings.
#include "planning/PlanReconciler.hpp"

#include "PlanningClock.hpp"

#include "foundation/Text.hpp"
#include "planning/PlanValidator.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tolvarine {

namespace {

using Category = TaskCheckCategory;
using IssueKinds = std::unordered_set<PlanValidationIssueKind>;

/// One check as judged, before it becomes a result.
struct Judgement {
    Category category;
    bool passes;
    // Decides what a failing check becomes: failed when required, notRun when not.
    bool required;
    std::string reasonCode;
};

bool anyIssueOf(const std::vector<PlanValidationIssue>& issues, const IssueKinds& kinds) {
    return std::ranges::any_of(issues, [&](const PlanValidationIssue& issue) { return kinds.contains(issue.kind); });
}

// A repair is recognised by its kind and title, since it holds no id of the task it repairs.
// Failed tasks whose repair titles are equal therefore find the same repair. The result points
// into plan.tasks and is valid only while that vector is left unchanged; null means there is no
// repair.
const PlannedTask* repairOf(const PlanRevision& plan, const PlannedTask& failed) {
    const auto title = PlanReconciler::repairTitle(failed.title);
    const auto found = std::ranges::find_if(plan.tasks, [&](const PlannedTask& task) {
        return task.kind == PlannedTaskKind::repair && task.title == title;
    });
    return found == plan.tasks.end() ? nullptr : &*found;
}

// A missing manifest fails the check, because nothing then confirms what the plan is bound to.
// With a manifest, all four bindings have to match the plan, so one changed hash is enough to
// fail.
bool policyAndSandboxHold(const PlanRevision& plan, const ContextManifest* manifest) {
    return manifest != nullptr && manifest->contextFingerprint() == plan.contextFingerprint &&
           manifest->policyHash == plan.policyHash && manifest->toolCatalogFingerprint == plan.toolCatalogFingerprint &&
           manifest->sandboxFingerprint == plan.sandboxFingerprint;
}

// The repair takes over the failed task's dependencies but does not depend on the failed task
// itself. It also takes its paths, goals and model requirement, yet not its modelTargetID, so a
// pin on the failed task is not carried over. The owner is the implementer, whoever owned the
// failed task.
PlannedTask repairTask(const PlanRevision& plan, const PlannedTask& failed) {
    auto acceptance = failed.acceptanceChecks;
    acceptance.emplace_back("Retain failure-to-pass repair evidence.");
    return PlannedTask::make({.id = Uuid::random(),
                              .planRevisionID = plan.id,
                              .title = PlanReconciler::repairTitle(failed.title),
                              .objective = "Repair the failed task using its retained evidence, then rerun acceptance "
                                           "checks.",
                              .kind = PlannedTaskKind::repair,
                              .state = PlannedTaskState::queued,
                              .owner = AgentRole::implementer,
                              .dependencyIDs = failed.dependencyIDs,
                              .ownedPaths = failed.ownedPaths,
                              .knowledgeCardIDs = failed.knowledgeCardIDs,
                              .expectedArtifacts = failed.expectedArtifacts,
                              .acceptanceChecks = std::move(acceptance),
                              .goalIDs = failed.goalIDs,
                              .modelRequirement = failed.modelRequirement});
}

}  // namespace

// Creation and lookup both build the title here, so a long title is cut the same way in both and
// still matches. The prefix takes seven characters: a failed title that already fills titleLimit
// loses its last seven.
std::string PlanReconciler::repairTitle(std::string_view failedTitle) {
    return graphemePrefix("Repair " + std::string(failedTitle), PlannedTask::titleLimit);
}

// A repair in any state counts, even one that is still queued: the question is whether a repair
// was planned, not whether it worked. The pointers refer into plan.tasks, so the plan must outlive
// them.
std::vector<const PlannedTask*> PlanReconciler::unrepairedFailures(const PlanRevision& plan) {
    std::vector<const PlannedTask*> unrepaired;
    for (const auto& task : plan.tasks) {
        if (task.state == PlannedTaskState::failed && repairOf(plan, task) == nullptr) unrepaired.push_back(&task);
    }
    return unrepaired;
}

// Lists the tasks that still stand in the way of closeout. A failed task is settled only once its
// repair has succeeded: with A failed and "Repair A" queued, both are listed; when the repair
// succeeds, neither is.
std::vector<const PlannedTask*> PlanReconciler::unsettledTasks(const PlanRevision& plan) {
    std::vector<const PlannedTask*> unsettled;
    for (const auto& task : plan.tasks) {
        if (task.state == PlannedTaskState::succeeded || task.state == PlannedTaskState::skipped) continue;
        if (task.state == PlannedTaskState::failed) {
            const auto* repair = repairOf(plan, task);
            if (repair != nullptr && repair->state == PlannedTaskState::succeeded) continue;
        }
        unsettled.push_back(&task);
    }
    return unsettled;
}

PlanReconciliation PlanReconciler::reconcile(const PlanRevision& plan, const KnowledgeSnapshot& knowledge,
                                             const ContextManifest* contextManifest,
                                             const std::vector<ModelSelectionRecord>& modelSelections,
                                             TaskCheckTrigger trigger, std::optional<bool> evaluationPassed) const {
    // Validated once; the issues serve both the checks below and the list of affected tasks in the
    // proposal.
    const auto issues = PlanValidator().issues(plan);

    std::unordered_map<Uuid, const ModelAssignment*> assignments;
    // The map borrows pointers into modelSelections. If a task has several records, the last one
    // wins.
    for (const auto& record : modelSelections) assignments[record.taskID] = &record.assignment;

    // Finds the first failed task in plan order, which is the one a repair is built for at a
    // terminal event.
    const auto failed = std::ranges::find_if(
        plan.tasks, [](const PlannedTask& task) { return task.state == PlannedTaskState::failed; });
    const bool repairMissing = !unrepairedFailures(plan).empty();
    const bool acceptanceIssues = anyIssueOf(issues, {PlanValidationIssueKind::missingAcceptance});
    bool acceptanceHolds = !acceptanceIssues && !repairMissing;
    // Unfinished tasks are normal at other triggers, so they count against acceptance only at
    // closeout.
    if (trigger == TaskCheckTrigger::beforeCloseout) acceptanceHolds = acceptanceHolds && unsettledTasks(plan).empty();

    const bool conflicts = !knowledge.conflicts.empty();
    // A task without a selection counts as not ready. A plan without tasks passes, because all_of
    // holds on an empty range.
    const bool modelsReady = std::ranges::all_of(plan.tasks, [&](const PlannedTask& task) {
        const auto found = assignments.find(task.id);
        return found != assignments.end() && found->second->state == ModelAssignmentState::ready;
    });
    // Makes the evaluation check required only at closeout. With no evaluation result, the check
    // fails at closeout and passes at other triggers. With a result of false, it is failed at
    // closeout and notRun elsewhere.
    const bool closeout = trigger == TaskCheckTrigger::beforeCloseout;
    // The order here becomes the order of the results and of the failure codes, and so settles
    // which failure firstBlockingFailure reports when several checks fail.
    const std::vector<Judgement> judgements = {
        {Category::goalCoverage,
         !anyIssueOf(issues, {PlanValidationIssueKind::missingGoal, PlanValidationIssueKind::missingSuccessCriteria,
                              PlanValidationIssueKind::missingGoalCoverage}),
         true, "goal-coverage"},
        {Category::knowledgeFreshness, knowledge.fingerprint() == plan.knowledgeFingerprint && !conflicts, true,
         conflicts ? "knowledge-conflict" : "knowledge-binding"},
        {Category::dependencyHealth,
         !anyIssueOf(issues, {PlanValidationIssueKind::missingDependency, PlanValidationIssueKind::cyclicDependency}),
         true, "dependency-health"},
        {Category::pathOwnership, !anyIssueOf(issues, {PlanValidationIssueKind::overlappingOwnership}), true,
         "path-ownership"},
        {Category::modelCapability, modelsReady, true, "model-capability"},
        {Category::policySandbox, policyAndSandboxHold(plan, contextManifest), true, "policy-sandbox-binding"},
        {Category::acceptanceEvidence, acceptanceHolds, true,
         repairMissing ? "task-terminal-failure" : "acceptance-contract"},
        {Category::evaluationCompleteness, evaluationPassed ? *evaluationPassed : !closeout, closeout,
         evaluationPassed ? "evaluation" : "evaluation-not-run"},
    };

    // Both fingerprints are taken once, so each result and the proposal cite the same evidence.
    const auto bindingFingerprint = plan.bindingFingerprint();
    const auto knowledgeFingerprint = knowledge.fingerprint();
    PlanReconciliation reconciliation;
    std::vector<std::string> failureCodes;
    for (const auto& judgement : judgements) {
        const auto status = judgement.passes     ? RunAssertionStatus::passed
                            : judgement.required ? RunAssertionStatus::failed
                                                 : RunAssertionStatus::notRun;
        reconciliation.checks.push_back(
            TaskCheckResult::make({.id = Uuid::random(),
                                   .taskID = plan.taskID,
                                   .planRevisionID = plan.id,
                                   .definition = {judgement.category, trigger, judgement.required},
                                   .status = status,
                                   .reasonCode = judgement.reasonCode,
                                   .evidenceFingerprints = {bindingFingerprint, knowledgeFingerprint},
                                   .checkedAt = planning_detail::now(m_clock)}));
        if (judgement.required && status == RunAssertionStatus::failed) failureCodes.push_back(judgement.reasonCode);
    }
    // Without a required failure the checks are returned alone and no proposal is made.
    if (failureCodes.empty()) return reconciliation;

    const bool terminal = trigger == TaskCheckTrigger::terminalEvent;
    // Works on a copy, since the plan stays as it is until a proposal is approved. At triggers
    // other than a terminal event the copy goes into the proposal unchanged.
    auto replacement = plan.tasks;
    if (terminal && failed != plan.tasks.end()) replacement.push_back(repairTask(plan, *failed));

    std::vector<Uuid> affected;
    // The set filters out repeats while the vector keeps the order in which issues first name a
    // task: issues naming A, B and then B, C give A, B, C.
    std::unordered_set<Uuid> named;
    for (const auto& issue : issues) {
        for (const auto& id : issue.taskIDs) {
            if (named.insert(id).second) affected.push_back(id);
        }
    }
    // Some failures, such as a stale knowledge fingerprint, need not come with an issue that names
    // a task. The whole plan then counts as affected, which means that approval queues its
    // succeeded tasks again.
    if (affected.empty()) {
        for (const auto& task : plan.tasks) affected.push_back(task.id);
    }
    std::vector<std::string> reasonCodes;
    for (const auto& code : failureCodes) {
        if (std::ranges::find(reasonCodes, code) == reasonCodes.end()) reasonCodes.push_back(code);
    }
    const auto operation =
        TaskUpdateOperation::make({.id = Uuid::random(),
                                   .kind = terminal ? TaskUpdateOperationKind::add : TaskUpdateOperationKind::replace,
                                   .affectedTaskIDs = std::move(affected),
                                   .summary = "Reconcile failed plan checks: " + join(failureCodes, ", ") + "."});
    // The base id and fingerprint tie the proposal to this exact plan: approve refuses it once
    // either differs. The same fingerprint is listed as the approval that the change invalidates.
    reconciliation.updateProposal = TaskUpdateProposal::make(
        {.id = Uuid::random(),
         .taskID = plan.taskID,
         .baseRevisionID = plan.id,
         .baseBindingFingerprint = bindingFingerprint,
         .reasonCodes = std::move(reasonCodes),
         .operations = {operation},
         .replacementTasks = std::move(replacement),
         .invalidatedApprovalFingerprints = {bindingFingerprint},
         .requiredVerification = {"Re-run affected task checks and local verification before closeout."},
         .state = TaskUpdateProposalState::pending,
         .createdAt = planning_detail::now(m_clock)});
    return reconciliation;
}

}  // namespace tolvarine
