// Plan revisions and planned tasks built the way the planner builds them, for the planning and store
// tests and the planning benchmark.
#pragma once

#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskCheckResult.hpp"
#include "planning/TaskCheckpoint.hpp"
#include "planning/TaskUpdateProposal.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine::test {

/// An identifier written out, for checks against texts computed by hand.
inline Uuid fixedUuid(const char* text) {
    // The text must be one that `Uuid::parse` accepts, because its result is dereferenced without
    // a test.
    return *Uuid::parse(text);
}

// A fixed moment, ten hours after midnight UTC, used as the default creation time so that time
// stamps are the same in each run; the identifiers made below are random all the same.
inline const Date planTime = std::chrono::sys_days{std::chrono::year{2026} / 4 / 1} + std::chrono::hours{10};

// Only the tool policy is read-only: the sandbox mode is workspaceWrite and the network is
// allowed. The role is the one part a caller can vary.
inline ModelRequirement readOnlyRequirement(AgentRole role = AgentRole::chief) {
    return ModelRequirement::make({.role = role,
                                   .minimumReasoning = ReasoningEffort::medium,
                                   .requiredToolPolicy = ModelToolPolicy::readOnlyContext,
                                   .requiredSandboxMode = SandboxMode::workspaceWrite,
                                   .minimumContextTokens = 4000,
                                   .maximumCostTier = ModelCostTier::high,
                                   .maximumLatencyTier = ModelLatencyTier::slow,
                                   .networkAllowed = true,
                                   .risk = ModelRiskTier::medium});
}

/// A queued task serving `goalID` with one acceptance check, depending on `dependencies`.
inline PlannedTask plannedTask(std::string title, PlannedTaskKind kind, const Uuid& goalID,
                               std::vector<Uuid> dependencies = {}, std::vector<std::string> ownedPaths = {},
                               AgentRole owner = AgentRole::chief) {
    // The identifier is new on each call, so equal arguments still give different tasks. To make
    // one task depend on another, keep the first and pass its `id` in `dependencies`. The owner is
    // also the role of the model requirement, which keeps the two in agreement.
    return PlannedTask::make({.id = Uuid::random(),
                              .title = std::move(title),
                              .objective = "Do the work.",
                              .kind = kind,
                              .owner = owner,
                              .dependencyIDs = std::move(dependencies),
                              .ownedPaths = std::move(ownedPaths),
                              .acceptanceChecks = {"It works."},
                              .goalIDs = {goalID},
                              .modelRequirement = readOnlyRequirement(owner)});
}

// `taskID` is the task the whole plan belongs to, the same one given to `revisionWith`, not the id
// of a planned task. Make the goal before its tasks, since `plannedTask` needs the goal's random
// `id`.
inline PlanGoal planGoal(const Uuid& taskID, std::string statement = "Ship the retry fix") {
    return PlanGoal::make(
        {.id = Uuid::random(),
         .taskID = taskID,
         .statement = std::move(statement),
         .successCriteria = {"Requested behavior is implemented, reviewed, documented, and verified."},
         .nonGoals = {"No deployment."},
         .priority = GoalPriority::critical});
}

/// A revision of the given goals and tasks with fixed input fingerprints.
inline PlanRevision revisionWith(const Uuid& taskID, std::vector<PlanGoal> goals, std::vector<PlannedTask> tasks,
                                 PlanRevisionState state = PlanRevisionState::proposed, Date created = planTime) {
    // `created` stamps both the revision and its background snapshot. The version is 1 whatever
    // the state, and the ids are random, so two calls with equal arguments give two distinct
    // revisions. Each fingerprint repeats a letter of its own 64 times, the length of a SHA-256
    // digest in hex, so a test that compares them can tell if two fields were swapped.
    return PlanRevision::make(
        {.id = Uuid::random(),
         .taskID = taskID,
         .version = 1,
         .state = state,
         .background = BackgroundSnapshot::make({.id = Uuid::random(), .createdAt = created}),
         .goals = std::move(goals),
         .strategy = StrategyDecision::make(
             {.id = Uuid::random(), .preferredApproach = "Small steps.", .rationale = "Each step is verified."}),
         .tasks = std::move(tasks),
         .maximumParallelism = 4,
         .promptFingerprint = std::string(64, 'a'),
         .contextFingerprint = std::string(64, 'b'),
         .knowledgeFingerprint = std::string(64, 'c'),
         .policyHash = std::string(64, 'd'),
         .toolCatalogFingerprint = std::string(64, 'e'),
         .sandboxFingerprint = std::string(64, 'f'),
         .createdAt = created});
}

/// A structurally sound revision of `taskCount` tasks in a chain (each depending on the one before), the
/// implementation tasks each owning a path of their own.
inline PlanRevision chainRevision(const Uuid& taskID, std::size_t taskCount,
                                  PlanRevisionState state = PlanRevisionState::proposed, Date created = planTime) {
    // All tasks of the chain serve this one goal, so it must exist before the loop reads its `id`.
    const auto goal = planGoal(taskID);
    std::vector<PlannedTask> tasks;
    // A count of 3 gives "Step 1" to "Step 3", owning src/step1.ts to src/step3.ts, with two
    // dependencies in all; a count of 0 gives a revision without tasks.
    for (std::size_t i = 0; i < taskCount; ++i) {
        std::vector<Uuid> dependencies;
        // The first task has nothing before it and so no dependency; calling `back` on the empty
        // vector would be undefined.
        if (!tasks.empty()) dependencies.push_back(tasks.back().id);
        tasks.push_back(plannedTask("Step " + std::to_string(i + 1), PlannedTaskKind::implementation, goal.id,
                                    std::move(dependencies), {"src/step" + std::to_string(i + 1) + ".ts"},
                                    AgentRole::implementer));
    }
    return revisionWith(taskID, {goal}, std::move(tasks), state, created);
}

/// A pending proposal against `base` whose replacement graph is `base`'s own tasks unless given.
inline TaskUpdateProposal proposalAgainst(const PlanRevision& base, std::vector<TaskUpdateOperation> operations = {},
                                          std::optional<std::vector<PlannedTask>> replacementTasks = std::nullopt,
                                          Date created = planTime) {
    // The fingerprint of `base` appears twice: as the state the proposal was made against and as
    // the approval it invalidates. Both are computed from `base` as passed, so a test that wants a
    // stale proposal can alter its revision afterwards. Left out, the replacement tasks are copies
    // of those in `base`, ids included; an empty list given explicitly stays empty.
    return TaskUpdateProposal::make({.id = Uuid::random(),
                                     .taskID = base.taskID,
                                     .baseRevisionID = base.id,
                                     .baseBindingFingerprint = base.bindingFingerprint(),
                                     .reasonCodes = {"policy-sandbox-binding"},
                                     .operations = std::move(operations),
                                     .replacementTasks = replacementTasks.value_or(base.tasks),
                                     .invalidatedApprovalFingerprints = {base.bindingFingerprint()},
                                     .requiredVerification = {"Re-run affected task checks."},
                                     .state = TaskUpdateProposalState::pending,
                                     .createdAt = created});
}

// The affected ids are taken as given, without a check that they belong to any revision, so a test
// can also name tasks that do not exist.
inline TaskUpdateOperation operationOn(TaskUpdateOperationKind kind, std::vector<Uuid> affected) {
    return TaskUpdateOperation::make(
        {.id = Uuid::random(), .kind = kind, .affectedTaskIDs = std::move(affected), .summary = "Change."});
}

/// A check result, a checkpoint (with an attempt when `attempted`) and a model selection of the
/// revision's first task.
struct RevisionMembers {
    TaskCheckResult check;
    TaskCheckpoint checkpoint;
    ModelSelectionRecord selection;

    static RevisionMembers of(const PlanRevision& revision, bool attempted = false) {
        // The revision needs at least one task, as `front` on an empty vector is undefined;
        // `chainRevision` with a count of 0 does not qualify.
        const auto& task = revision.tasks.front();
        RevisionMembers members;
        // The check is tied to the revision and its overall task, and names no planned task. Its
        // evidence is the revision's own binding fingerprint.
        members.check = TaskCheckResult::make(
            {.id = Uuid::random(),
             .taskID = revision.taskID,
             .planRevisionID = revision.id,
             .definition = {TaskCheckCategory::goalCoverage, TaskCheckTrigger::beforeDispatch, true},
             .status = RunAssertionStatus::passed,
             .reasonCode = "goal-coverage",
             .evidenceFingerprints = {revision.bindingFingerprint()},
             .checkedAt = revision.createdAt});
        // The values are matched to fields by position, and several are of type Uuid, so swapping
        // `revision.taskID` and `task.id` would still compile. The attempt id is random when asked
        // for and absent otherwise.
        members.checkpoint = TaskCheckpoint{Uuid::random(),
                                            revision.taskID,
                                            task.id,
                                            revision.id,
                                            PlannedTaskState::succeeded,
                                            attempted ? std::optional(Uuid::random()) : std::nullopt,
                                            std::nullopt,
                                            revision.createdAt};
        // Filled field by field, so whatever is not set here keeps the value of a default-made
        // record.
        members.selection.id = Uuid::random();
        members.selection.planRevisionID = revision.id;
        // Here `taskID` is the planned task's id, whereas in the check above it is the id of the
        // task the revision belongs to.
        members.selection.taskID = task.id;
        // The assignment inside the record repeats the revision and task ids; change both places
        // together or the record contradicts itself.
        members.selection.assignment.planRevisionID = revision.id;
        members.selection.assignment.taskID = task.id;
        // All three members take their time from the revision, so none of them depends on the
        // clock.
        members.selection.createdAt = revision.createdAt;
        return members;
    }
};

}  // namespace tolvarine::test
