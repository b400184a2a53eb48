/*
 * Turns the reason code of a failed check into a cause, the titles of the tasks concerned and a
 * next action. `of` picks the branch by the code; where tasks are to be named, they are worked out
 * again from the revision and the model selections passed in, so the titles show that revision's
 * state and can be empty if it no longer has the problem. `modelShortfall` supplies the action for
 * missing models and can also be called by itself.
 */
#include "state/FailedCheckReason.hpp"

#include "planning/ModelShortfall.hpp"
#include "planning/PlanReconciler.hpp"
#include "planning/PlanValidator.hpp"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

namespace tolvarine {
namespace {

constexpr std::string_view newPlanRemedy = "Click Context for a new plan revision";
constexpr std::string_view noModelRemedy = "No model serves this task's role; register one or pin a model";

std::vector<std::string> titlesOf(const std::vector<const PlannedTask*>& tasks) {
    std::vector<std::string> titles;
    titles.reserve(tasks.size());
    for (const auto* task : tasks) titles.push_back(task->title);
    return titles;
}

/// The tasks of `revision`, in plan order, that an issue of one of `kinds` names.
std::vector<std::string> tasksWithIssues(const PlanRevision& revision,
                                         std::initializer_list<PlanValidationIssueKind> kinds) {
    // Collecting ids first lists a task once however many issues name it, and the second pass
    // restores plan order: issues naming C, then A and C, in a plan A, B, C give A, C. An id
    // without a task in the plan yields no title.
    std::unordered_set<Uuid> named;
    for (const auto& issue : PlanValidator().issues(revision)) {
        if (std::find(kinds.begin(), kinds.end(), issue.kind) != kinds.end()) {
            named.insert(issue.taskIDs.begin(), issue.taskIDs.end());
        }
    }
    std::vector<std::string> titles;
    for (const auto& task : revision.tasks) {
        if (named.contains(task.id)) titles.push_back(task.title);
    }
    return titles;
}

/// The tasks of `revision` whose latest selection under `selections` is missing or not ready.
std::vector<const PlannedTask*> tasksWithoutReadyModel(const PlanRevision& revision,
                                                       const std::vector<ModelSelectionRecord>& selections) {
    // The pointers refer into `revision.tasks`, so they hold only while the caller's revision
    // lives unchanged.
    std::vector<const PlannedTask*> without;
    for (const auto& task : revision.tasks) {
        // Searched from the back: the latest record is the last one in the list, whatever times
        // the records carry. A task with a ready record followed by one that is not ready
        // therefore counts as without a model.
        const auto latest = std::find_if(selections.rbegin(), selections.rend(),
                                         [&](const ModelSelectionRecord& record) { return record.taskID == task.id; });
        if (latest == selections.rend() || latest->assignment.state != ModelAssignmentState::ready) {
            without.push_back(&task);
        }
    }
    return without;
}

// Missing acceptance checks are reported before unsettled tasks, so a plan with both names only
// the tasks without checks.
FailedCheckReason acceptanceReason(const PlanRevision& revision) {
    // The same code stands for tasks without acceptance checks at any point and, before closeout, for tasks
    // not settled yet: the revision tells which.
    if (auto missing = tasksWithIssues(revision, {PlanValidationIssueKind::missingAcceptance}); !missing.empty()) {
        return {"Planned tasks without acceptance checks: ", std::move(missing), std::string(newPlanRemedy)};
    }
    const auto unsettled = PlanReconciler::unsettledTasks(revision);
    if (unsettled.empty()) return {"The planned tasks have settled since this check", {}, "Verify checks them again"};
    return {"Planned tasks not settled yet: ", titlesOf(unsettled), "Run Slices settles them"};
}

}  // namespace

// Explains only the first task in plan order that lacks a ready model, even when several do;
// nothing when every task has one.
std::optional<std::string> FailedCheckReason::modelShortfall(const PlanRevision& revision,
                                                             const std::vector<ModelSelectionRecord>& selections) {
    const auto without = tasksWithoutReadyModel(revision, selections);
    if (without.empty()) return std::nullopt;
    const auto& task = *without.front();
    // The list carries tasks, not their records, so the record is looked up again. It must be
    // searched from the back as in `tasksWithoutReadyModel`, or the sentence could describe an
    // older selection than the one that failed.
    const auto record =
        std::find_if(selections.rbegin(), selections.rend(),
                     [&](const ModelSelectionRecord& selection) { return selection.taskID == task.id; });
    if (record == selections.rend()) return std::string(noModelRemedy);
    // A record for which no specific shortfall is found falls through to the general remedy.
    if (auto shortfall = ModelShortfall::of(*record, task)) return std::move(shortfall->sentence);
    return std::string(noModelRemedy);
}

// Codes are matched exactly, and the first match returns. A new code needs its own branch here, or
// it gets the general answer at the end.
FailedCheckReason FailedCheckReason::of(std::string_view reasonCode, const PlanRevision& revision,
                                        const std::vector<ModelSelectionRecord>& selections) {
    // A cause that names no task.
    const auto plain = [](std::string_view cause, std::string_view action) {
        return FailedCheckReason{std::string(cause), {}, std::string(action)};
    };
    if (reasonCode == "goal-coverage") {
        return plain("A goal has no success criteria or no planned task serving it", newPlanRemedy);
    }
    if (reasonCode == "knowledge-conflict") {
        return plain("Project knowledge holds conflicting cards",
                     "Revoke one of the conflicting cards in Knowledge & Plan");
    }
    if (reasonCode == "knowledge-binding") {
        return plain("Project knowledge changed since this revision was made", newPlanRemedy);
    }
    if (reasonCode == "dependency-health") {
        // Both kinds go into one call, so a task with a missing dependency that is also in a cycle
        // is listed once.
        return {"Planned tasks depend on a missing task or on each other in a cycle: ",
                tasksWithIssues(
                    revision, {PlanValidationIssueKind::missingDependency, PlanValidationIssueKind::cyclicDependency}),
                std::string(newPlanRemedy)};
    }
    if (reasonCode == "path-ownership") {
        return {"Planned tasks own the same path: ",
                tasksWithIssues(revision, {PlanValidationIssueKind::overlappingOwnership}), std::string(newPlanRemedy)};
    }
    if (reasonCode == "model-capability") {
        // The titles name every task without a ready model, while the action speaks of the first
        // alone. With A ready, B without a record and C not ready, the titles are B and C and the
        // action is the general remedy, because B comes first. The fallback applies when no task
        // lacks a model any more.
        return {"Planned tasks without a ready model: ", titlesOf(tasksWithoutReadyModel(revision, selections)),
                modelShortfall(revision, selections).value_or(std::string(noModelRemedy))};
    }
    if (reasonCode == "policy-sandbox-binding") {
        return plain("The context, policy or sandbox changed since this revision was made", newPlanRemedy);
    }
    if (reasonCode == "task-terminal-failure") {
        return {"Failed planned tasks without a repair task: ", titlesOf(PlanReconciler::unrepairedFailures(revision)),
                "Approve the plan update that adds a repair task, or click Context for a new plan revision"};
    }
    if (reasonCode == "acceptance-contract") return acceptanceReason(revision);
    if (reasonCode == "evaluation-not-run") {
        return plain("No agent run of this task has been evaluated yet",
                     "Run Live starts one; Verify then evaluates it");
    }
    if (reasonCode == "evaluation") {
        return plain("The run's evaluation did not pass",
                     "Run Evidence in Advanced Capabilities names what is missing; Verify again once it is there");
    }
    // Reached by any code not matched above, an empty one included; it names no task.
    return plain("A required check failed", newPlanRemedy);
}

}  // namespace tolvarine
