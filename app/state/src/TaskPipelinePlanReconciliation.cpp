// The plan checks at the trigger points of the task flow, and the user's decision on the update proposals
// they make: an approved proposal becomes the next active revision in one store transaction.
#include "state/TaskPipelineController.hpp"

#include "StoreSaves.hpp"
#include "WholeSecondClock.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "planning/CommittedPlanTransition.hpp"
#include "planning/PlanReconciler.hpp"
#include "planning/PlanUpdateError.hpp"
#include "state/FailedCheckReason.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <unordered_set>

namespace tolvarine {
namespace {

constexpr std::string_view updateApprovedPrefix = "Approved plan update and activated revision ";
constexpr std::string_view updateRejectedMessage =
    "Rejected plan update; the current plan remains blocked until its failed checks are resolved";
// Ends in a space because approveTaskUpdateProposal appends the remedy sentence directly after it.
constexpr std::string_view updateRepeatsCheckPrefix =
    "Plan update not approved: its revision would fail the same check again. ";
constexpr std::string_view updateFailsCheckInfix = ", but it fails the required check ";
constexpr std::string_view updateChangesNothingMessage = "Plan update not approved: it changes nothing in the plan";
// updateProposalRemedy gives this while the proposal still awaits a decision;
// approveTaskUpdateProposal reports the same finding with the message above.
constexpr std::string_view changesNothingRemedy = "This update changes nothing in the plan; reject it";
constexpr std::string_view conflictingKnowledgeRemedy =
    "Resolve the conflicting knowledge cards before approving this update";
constexpr std::string_view freshContextRemedy = "Collect a fresh context before approving this update";
constexpr std::string_view repairMissingRemedy =
    "A failed task has no repair task yet; reject this update and create a new plan";
constexpr std::string_view failedCheckRemedy = "Resolve the failed check before approving this update";

/// What the remedy of an update proposal is judged from, beside the keyring answers.
constexpr WorkbenchField remedyFields[] = {WorkbenchField::taskUpdateProposals, WorkbenchField::goalPlanRevision,
                                           WorkbenchField::modelRoutes,         WorkbenchField::roleModelBindings,
                                           WorkbenchField::contextPack,         WorkbenchField::knowledgeSnapshot};

/// The position of the proposal with this id, or none.
std::optional<std::size_t> proposalPosition(const std::vector<TaskUpdateProposal>& proposals, const Uuid& id) {
    const auto found = std::find_if(proposals.begin(), proposals.end(),
                                    [&](const TaskUpdateProposal& proposal) { return proposal.id == id; });
    if (found == proposals.end()) return std::nullopt;
    // An index rather than an iterator, so that callers can apply it to the vector an update
    // callback hands them.
    return static_cast<std::size_t>(found - proposals.begin());
}

/// The fingerprint of one "<category>:<status>" line per check result, in result order.
std::string checkOutcomeFingerprint(const std::vector<TaskCheckResult>& checks) {
    std::vector<std::string> lines;
    lines.reserve(checks.size());
    for (const auto& check : checks) {
        lines.push_back(enumString(check.definition.category) + ":" + enumString(check.status));
    }
    // Only category and status enter the text, so a result whose reason code alone changed keeps
    // the same fingerprint, while the same results in another order give different text.
    return PromptPrivacy::fingerprint(join(lines, "\n"));
}

/// What the user must change before a revision can pass `check`, which failed for it under `selections`.
std::string remedyFor(const TaskCheckResult& check, const PlanRevision& revision,
                      const std::vector<ModelSelectionRecord>& selections) {
    // A case that finds nothing specific to say breaks out of the switch and gets the general
    // remedy at the end, so the result is never empty.
    switch (check.definition.category) {
        case TaskCheckCategory::modelCapability:
            if (auto shortfall = FailedCheckReason::modelShortfall(revision, selections)) return std::move(*shortfall);
            break;
        case TaskCheckCategory::knowledgeFreshness:
            // Only the reason "knowledge-conflict" sends the user to the cards; every other
            // freshness failure is answered with collecting a fresh context.
            return std::string(check.reasonCode == "knowledge-conflict" ? conflictingKnowledgeRemedy
                                                                        : freshContextRemedy);
        case TaskCheckCategory::policySandbox:
            return std::string(freshContextRemedy);
        case TaskCheckCategory::acceptanceEvidence:
            if (check.reasonCode == "task-terminal-failure") return std::string(repairMissingRemedy);
            break;
        default:
            break;
    }
    return std::string(failedCheckRemedy);
}

/// The approval of `proposal` against the shown revision, the next revision bound to the present context and
/// knowledge (its prompt stays). Throws PlanUpdateError as the approval refuses.
PlanReconciler::Approval approvalOf(const WorkbenchState& state, const Clock& clock,
                                    const TaskUpdateProposal& proposal) {
    // Precondition: a goal plan revision is present. Each caller tests for it first, because it is
    // dereferenced here without a check.
    const auto& current = *state.goalPlanRevision;
    // The tasks running at this moment are read from the shown revision and handed to the
    // reconciler together with the proposal, so two calls can differ once a task has started or
    // ended.
    std::unordered_set<Uuid> running;
    for (const auto& task : current.tasks) {
        if (task.state == PlannedTaskState::running) running.insert(task.id);
    }
    auto approval = PlanReconciler(&clock).approve(proposal, current, running);
    // The five bindings are replaced together or not at all: if either the manifest or the
    // knowledge snapshot is absent, all of them stay as the reconciler's approval set them.
    if (state.contextPack.manifest && state.knowledgeSnapshot) {
        const auto& manifest = *state.contextPack.manifest;
        approval.active.contextFingerprint = manifest.contextFingerprint();
        approval.active.knowledgeFingerprint = state.knowledgeSnapshot->fingerprint();
        approval.active.policyHash = manifest.policyHash;
        approval.active.toolCatalogFingerprint = manifest.toolCatalogFingerprint;
        approval.active.sandboxFingerprint = manifest.sandboxFingerprint;
    }
    return approval;
}

/// Whether `next`, the revision an approval makes of `current`, leaves the plan as it is: `current` is active
/// already and `next` holds the same plan. (An approval against a proposed or stale revision activates it.)
bool leavesPlanAsItIs(const PlanRevision& current, const PlanRevision& next) {
    // Both conditions are needed. A proposed revision whose approval yields an identical plan
    // gives false here, since approving it still makes the plan active.
    return current.state == PlanRevisionState::active && next.holdsSamePlanAs(current);
}

/// Whether approving `proposal` now would leave the shown plan as it is. One that the approval refuses is not
/// judged here: the refusal says why in words of its own.
bool approvalChangesNothing(const WorkbenchState& state, const Clock& clock, const TaskUpdateProposal& proposal) {
    try {
        return leavesPlanAsItIs(*state.goalPlanRevision, approvalOf(state, clock, proposal).active);
    } catch (const PlanUpdateError&) {
        // With false, reconcileGoalPlan still records the proposal, and the refusal's text reaches
        // the user as the status message when they try to approve it.
        return false;
    }
}

}  // namespace

// Runs the checks without publishing, saving or auditing anything. The revision and selections are
// parameters rather than read from the hub, so repeatedCheckRemedy can judge a revision that is
// not committed yet. Returns none only when there is no knowledge snapshot.
std::optional<PlanReconciliation> TaskPipelineController::planChecks(
    const PlanRevision& revision, const std::vector<ModelSelectionRecord>& selections, TaskCheckTrigger trigger,
    std::optional<bool> evaluationPassed) const {
    const auto& state = m_hub.state();
    if (!state.knowledgeSnapshot) return std::nullopt;
    const WholeSecondClock clock(*m_hub.services().clock);
    // A missing manifest does not stop the checks; the reconciler receives a null pointer in its
    // place.
    const auto manifest = state.contextPack.manifest ? &*state.contextPack.manifest : nullptr;
    return PlanReconciler(&clock).reconcile(revision, *state.knowledgeSnapshot, manifest, selections, trigger,
                                            evaluationPassed);
}

// Tells whether a verdict cached under `inputs` still stands. On a mismatch, or on the first call
// when `inputs` is empty, it records the present inputs before returning false. The caller must
// therefore recompute or clear its cache at once: a second call with nothing moved returns true,
// even if the old verdict was left in place.
bool TaskPipelineController::verdictHolds(std::optional<VerdictInputs>& inputs,
                                          std::span<const WorkbenchField> fields) const {
    auto stamps = fieldStamps(fields);
    // Field stamps alone are not enough: a changed credentials snapshot also ends the verdict,
    // though no workbench field moved.
    if (inputs && inputs->stamps == stamps && inputs->credentials.isSameSnapshotAs(m_credentials)) return true;
    inputs = VerdictInputs{std::move(stamps), m_credentials};
    return false;
}

// Checks the shown revision, publishes and audits the outcome, and returns the update proposal now
// awaiting the user: an equal pending one if it exists, otherwise the newly recorded one. Returns
// none without a revision or knowledge, when the checks propose nothing, or when approving the
// proposal would change nothing.
std::optional<TaskUpdateProposal> TaskPipelineController::reconcileGoalPlan(TaskCheckTrigger trigger,
                                                                            std::optional<bool> evaluationPassed) {
    const auto& state = m_hub.state();
    // The knowledge test also guards the dereference of planChecks below, which returns none
    // exactly when the snapshot is missing.
    if (!state.goalPlanRevision || !state.knowledgeSnapshot) return std::nullopt;
    // A copy, so that the revision being judged does not depend on the hub updates that follow.
    const auto revision = *state.goalPlanRevision;
    auto reconciliation = *planChecks(revision, state.modelSelectionRecords, trigger, evaluationPassed);
    m_hub.set<WorkbenchField::planReconciliation>(reconciliation);
    // The reconciliation above replaces the previous one, but the results accumulate: two runs of
    // three checks each add six entries.
    m_hub.update<WorkbenchField::taskCheckResults>([&](std::vector<TaskCheckResult>& results) {
        results.insert(results.end(), reconciliation.checks.begin(), reconciliation.checks.end());
    });
    // What belongs to a proposed revision stays in memory with it.
    const bool persisted = revision.state != PlanRevisionState::proposed;
    if (persisted) {
        // Each save captures its own copy of the result, because the queued work must not refer to
        // this loop's variables.
        for (const auto& result : reconciliation.checks) {
            enqueueStoreSave(m_hub, "saveTaskCheckResult",
                             [result](LocalSQLiteStore& store) { store.saveTaskCheckResult(result); });
        }
    }

    std::optional<TaskUpdateProposal> standing;
    if (const auto& proposal = reconciliation.updateProposal) {
        const auto& proposals = m_hub.state().taskUpdateProposals;
        // Only a pending proposal counts as a duplicate. After the user rejects one, the next run
        // that finds the same reasons on the same base revision can propose it again.
        const auto pendingAlready =
            std::find_if(proposals.begin(), proposals.end(), [&](const TaskUpdateProposal& existing) {
                return existing.state == TaskUpdateProposalState::pending &&
                       existing.baseRevisionID == proposal->baseRevisionID &&
                       existing.reasonCodes == proposal->reasonCodes;
            });
        // An update whose approval would leave the plan as it is could only be proposed again after it.
        if (pendingAlready != proposals.end()) {
            // The earlier proposal is returned as it stands, with no second entry, save or
            // "task.update.proposed" event.
            standing = *pendingAlready;
        } else if (!approvalChangesNothing(m_hub.state(), WholeSecondClock(*m_hub.services().clock), *proposal)) {
            standing = *proposal;
            m_hub.update<WorkbenchField::taskUpdateProposals>(
                [&](std::vector<TaskUpdateProposal>& all) { all.push_back(*proposal); });
            if (persisted) {
                enqueueStoreSave(m_hub, "saveTaskUpdateProposal",
                                 [saved = *proposal](LocalSQLiteStore& store) { store.saveTaskUpdateProposal(saved); });
            }
            appendAuditEvent(
                ExecutionAuditEvent{.category = ExecutionEventCategory::orchestration,
                                    .phase = ExecutionEventPhase::needsInput,
                                    .name = "task.update.proposed",
                                    .fingerprint = PromptPrivacy::fingerprint(join(proposal->reasonCodes, "\n"))});
        }
    }
    // Recorded on every run that gets this far, whether or not a proposal was made. The phase is
    // failed only for a blocking failure; other failed checks show in the fingerprint alone.
    appendAuditEvent(ExecutionAuditEvent{
        .category = ExecutionEventCategory::evaluation,
        .phase = reconciliation.hasBlockingFailure() ? ExecutionEventPhase::failed : ExecutionEventPhase::completed,
        .name = "task.check",
        .fingerprint = checkOutcomeFingerprint(reconciliation.checks)});
    return standing;
}

// Gives the remedy for the first required check that `next` would fail for a reason the proposal
// already names, or none. A failure for a different reason does not count: if the proposal names
// only "knowledge-conflict" and `next` fails only with "task-terminal-failure", the result is none
// and the approval may go ahead.
std::optional<std::string> TaskPipelineController::repeatedCheckRemedy(const TaskUpdateProposal& proposal,
                                                                       const PlanRevision& next) const {
    if (!m_hub.state().knowledgeSnapshot) return std::nullopt;
    // The checks the approval runs once committed, on the models it would select.
    const auto selections = freshModelSelections(next);
    const auto checks = planChecks(next, selections, TaskCheckTrigger::beforeDispatch, std::nullopt);
    for (const auto& check : checks->checks) {
        // Any status other than passed counts as a failure here, while checks that are not
        // required are skipped whatever their status.
        if (!check.definition.required || check.status == RunAssertionStatus::passed) continue;
        const auto& reasons = proposal.reasonCodes;
        if (std::find(reasons.begin(), reasons.end(), check.reasonCode) == reasons.end()) continue;
        return remedyFor(check, next, selections);
    }
    return std::nullopt;
}

// Tells the user beforehand what approveTaskUpdateProposal would object to, by the same steps in
// the same order but without committing. None means there is no remedy to show, not that the
// approval will succeed: it is also the answer when the reconciler refuses the proposal.
std::optional<std::string> TaskPipelineController::updateProposalRemedy(const Uuid& proposalID) const {
    const auto& state = m_hub.state();
    const auto position = proposalPosition(state.taskUpdateProposals, proposalID);
    // Without knowledge the approval's own checks cannot run either.
    if (!position || !state.goalPlanRevision || !state.knowledgeSnapshot) return std::nullopt;
    const auto& proposal = state.taskUpdateProposals[*position];
    if (proposal.state != TaskUpdateProposalState::pending) return std::nullopt;

    // A panel asks at every refresh; the models of a large plan are chosen again only when an input moved.
    if (!verdictHolds(m_remedyInputs, remedyFields)) m_proposalRemedies.clear();
    auto& remedies = m_proposalRemedies;
    // A stored none is a hit as well, so proposals without a remedy are not judged again either.
    if (const auto known = remedies.find(proposalID); known != remedies.end()) return known->second;
    std::optional<std::string> remedy;
    try {
        const WholeSecondClock clock(*m_hub.services().clock);
        const auto next = approvalOf(state, clock, proposal).active;
        remedy = leavesPlanAsItIs(*state.goalPlanRevision, next) ? std::string(changesNothingRemedy)
                                                                 : repeatedCheckRemedy(proposal, next);
    } catch (const PlanUpdateError&) {
        // The approval refuses it in words of its own.
    }
    remedies.emplace(proposalID, remedy);
    return remedy;
}

// Each refusal sets a status message and returns before anything is committed. The shown proposals
// change only in the success callback, so a failed transition leaves the proposal as it was.
void TaskPipelineController::approveTaskUpdateProposal(const Uuid& proposalID) {
    if (planTransitionInFlight()) return;
    const auto& state = m_hub.state();
    const auto position = proposalPosition(state.taskUpdateProposals, proposalID);
    if (!position || !state.goalPlanRevision) return;

    const WholeSecondClock clock(*m_hub.services().clock);
    PlanReconciler::Approval approval;
    try {
        approval = approvalOf(state, clock, state.taskUpdateProposals[*position]);
    } catch (const PlanUpdateError& error) {
        m_hub.set<WorkbenchField::statusMessage>(error.what());
        return;
    }
    if (leavesPlanAsItIs(*state.goalPlanRevision, approval.active)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(updateChangesNothingMessage));
        return;
    }
    // A revision that would fail the check this update was proposed for would only propose it again.
    if (auto remedy = repeatedCheckRemedy(state.taskUpdateProposals[*position], approval.active)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(updateRepeatsCheckPrefix) + *remedy);
        return;
    }
    commitPlanTransition(
        approval.superseded, approval.active, approval.proposal,
        [this](CommittedPlanTransition transition) {
            // The position is looked up again by id, since the one found before the commit may no
            // longer fit the list. If the proposal is gone, the transition is still settled.
            if (const auto at = proposalPosition(m_hub.state().taskUpdateProposals, transition.resolvedProposal->id)) {
                m_hub.update<WorkbenchField::taskUpdateProposals>(
                    [&](std::vector<TaskUpdateProposal>& all) { all[*at] = *transition.resolvedProposal; });
            }
            const auto activated = std::string(updateApprovedPrefix) + std::to_string(transition.active.version);
            settleCommittedTransition(transition, "task.update.approved", activated,
                                      activated + std::string(updateFailsCheckInfix));
        },
        [this](std::string error) { m_hub.set<WorkbenchField::statusMessage>(std::move(error)); });
}

// The pointer refers into the hub's state and is owned by it: use it at once and do not keep it
// across a change to the revision or its history.
const PlanRevision* TaskPipelineController::knownPlanRevision(const Uuid& id) const {
    const auto& state = m_hub.state();
    if (state.goalPlanRevision && state.goalPlanRevision->id == id) return &*state.goalPlanRevision;
    const auto& history = state.goalPlanHistory;
    // Searched from the end, so if an id occurs more than once in the history, the entry added
    // last is found.
    const auto found =
        std::find_if(history.rbegin(), history.rend(), [&](const PlanRevision& revision) { return revision.id == id; });
    return found == history.rend() ? nullptr : &*found;
}

std::optional<FailedCheckReason> TaskPipelineController::failedCheckReason(const TaskCheckResult& check) const {
    if (!check.definition.required || check.status == RunAssertionStatus::passed) return std::nullopt;
    // The revision the check was run on, which may be an earlier one than the plan now shown; the
    // model selections below are the present ones.
    const auto* revision = knownPlanRevision(check.planRevisionID);
    if (revision == nullptr) return std::nullopt;
    return FailedCheckReason::of(check.reasonCode, *revision, m_hub.state().modelSelectionRecords);
}

std::vector<FailedCheckReason> TaskPipelineController::updateProposalReasons(const Uuid& proposalID) const {
    const auto& proposals = m_hub.state().taskUpdateProposals;
    const auto position = proposalPosition(proposals, proposalID);
    if (!position) return {};
    const auto& proposal = proposals[*position];
    const auto* base = knownPlanRevision(proposal.baseRevisionID);
    if (base == nullptr) return {};
    std::vector<FailedCheckReason> reasons;
    reasons.reserve(proposal.reasonCodes.size());
    // One reason per code, in the proposal's order and with repeats kept. They are explained
    // against the revision the proposal was based on, not the one now shown.
    for (const auto& code : proposal.reasonCodes) {
        reasons.push_back(FailedCheckReason::of(code, *base, m_hub.state().modelSelectionRecords));
    }
    return reasons;
}

void TaskPipelineController::rejectTaskUpdateProposal(const Uuid& proposalID) {
    if (planTransitionInFlight()) return;
    const auto position = proposalPosition(m_hub.state().taskUpdateProposals, proposalID);
    // A proposal already resolved is left alone, so a repeated rejection does not overwrite its
    // first resolution time.
    if (!position || m_hub.state().taskUpdateProposals[*position].state != TaskUpdateProposalState::pending) return;
    auto rejected = m_hub.state().taskUpdateProposals[*position];
    rejected.state = TaskUpdateProposalState::rejected;
    rejected.resolvedAt = m_hub.now();
    // Only the proposal is changed; the plan revision and its check results stay untouched, which
    // is why the closing message says the plan remains blocked.
    m_hub.update<WorkbenchField::taskUpdateProposals>(
        [&](std::vector<TaskUpdateProposal>& all) { all[*position] = rejected; });
    enqueueStoreSave(m_hub, "saveTaskUpdateProposal",
                     [rejected](LocalSQLiteStore& store) { store.saveTaskUpdateProposal(rejected); });
    m_hub.saveCurrentState();
    m_hub.set<WorkbenchField::statusMessage>(std::string(updateRejectedMessage));
}

}  // namespace tolvarine
