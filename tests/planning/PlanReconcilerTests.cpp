/*
 * Runs PlanReconciler on a plan with its knowledge, context manifest and model selections, and
 * states which checks pass, fail or stay unrun at a trigger and which update is proposed. The
 * Reconciling fixture starts out consistent, so that all checks pass before dispatch; tests then
 * break chosen inputs, often in a copy, and look at the check that should notice. Tests that add
 * tasks rebuild the selections afterwards, or the model check would fail as well. The last test
 * turns to the records themselves: blocking failures, length limits, checkpoint state changes and
 * the JSON round trip.
 */
#include "FixedClock.hpp"
#include "PlanFixtures.hpp"
#include "RepeatedText.hpp"

#include "planning/PlanReconciler.hpp"
#include "planning/TaskCheckpoint.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using Trigger = TaskCheckTrigger;
using Status = RunAssertionStatus;

/// A plan bound to exactly the knowledge and context it is checked against, with a ready model for
/// every task.
struct Reconciling {
    // Declaration order matters from here on: plan is built through bound(), which reads knowledge
    // and manifest, and selections is built from plan. Moving plan above either input would read a
    // member not yet constructed. All members are held by value, so a copied fixture is
    // independent and reconciles with its own clock.
    FixedClock clock{planTime};
    KnowledgeSnapshot knowledge = [] {
        KnowledgeSnapshot snapshot;
        snapshot.projectNamespace = KnowledgeNamespace::project("key");
        snapshot.sourceFingerprint = std::string(64, '1');
        return snapshot;
    }();
    ContextManifest manifest = ContextManifest::forCollectedEvidence(Uuid::random(), ContextBudgetPlan{}, {}, "query",
                                                                     "index", "policy", "tools", "sandbox", planTime);
    // Tests rely on the chain having three tasks, the first two titled "Step 1" and "Step 2".
    PlanRevision plan = bound(chainRevision(Uuid::random(), 3, PlanRevisionState::active));
    std::vector<ModelSelectionRecord> selections = readySelections(plan);

    // Overwrites five values in its own copy of the revision with those of the current knowledge
    // and manifest. The plan keeps them as they were at that moment, so a later edit to knowledge
    // or manifest is seen as drift.
    PlanRevision bound(PlanRevision revision) const {
        revision.knowledgeFingerprint = knowledge.fingerprint();
        revision.contextFingerprint = manifest.contextFingerprint();
        revision.policyHash = manifest.policyHash;
        revision.toolCatalogFingerprint = manifest.toolCatalogFingerprint;
        revision.sandboxFingerprint = manifest.sandboxFingerprint;
        return revision;
    }

    // Gives each task one ready record, in task order, tied to the revision and task by id. It is
    // static and takes the revision, so a test can call it again once its plan has new tasks,
    // which have no record yet.
    static std::vector<ModelSelectionRecord> readySelections(const PlanRevision& revision) {
        std::vector<ModelSelectionRecord> records;
        for (const auto& task : revision.tasks) {
            ModelSelectionRecord record;
            record.id = Uuid::random();
            record.planRevisionID = revision.id;
            record.taskID = task.id;
            record.assignment.taskID = task.id;
            record.assignment.state = ModelAssignmentState::ready;
            records.push_back(record);
        }
        return records;
    }

    // The evaluation has three meanings: nullopt for none given, true for passed and false for not
    // passed. Without the manifest the reconciler receives a null pointer, while the plan keeps
    // its bound values.
    PlanReconciliation reconcile(Trigger trigger, std::optional<bool> evaluation = std::nullopt,
                                 bool withManifest = true) const {
        return PlanReconciler(&clock).reconcile(plan, knowledge, withManifest ? &manifest : nullptr, selections,
                                                trigger, evaluation);
    }
};

std::vector<Status> statusesOf(const PlanReconciliation& reconciliation) {
    std::vector<Status> statuses;
    for (const auto& check : reconciliation.checks) statuses.push_back(check.status);
    return statuses;
}

// The category must be among the checks, as the search result is dereferenced directly. The
// reference points into the reconciliation, so a caller passing a temporary has to copy the result
// or use it within the same expression.
const TaskCheckResult& checkOf(const PlanReconciliation& reconciliation, TaskCheckCategory category) {
    return *std::ranges::find(reconciliation.checks, category,
                              [](const TaskCheckResult& check) { return check.definition.category; });
}

TEST(PlanReconciler, ASoundBoundPlanPassesEveryCheckWithoutAProposal) {
    Reconciling fixture;
    const auto reconciliation = fixture.reconcile(Trigger::beforeDispatch);
    // An assertion rather than an expectation, because the loop below indexes eight checks.
    ASSERT_EQ(reconciliation.checks.size(), 8U);
    EXPECT_EQ(statusesOf(reconciliation), std::vector<Status>(8, Status::passed));
    // Codes are listed in the order of the TaskCheckCategory cases, which is also the order of the
    // checks. A passing check carries a code too, so the status decides and not the presence of a
    // code: evaluation-not-run stands here beside passed.
    const std::vector<std::string> codes = {"goal-coverage",       "knowledge-binding", "dependency-health",
                                            "path-ownership",      "model-capability",  "policy-sandbox-binding",
                                            "acceptance-contract", "evaluation-not-run"};
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& check = reconciliation.checks[i];
        EXPECT_EQ(check.definition.category, allCases<TaskCheckCategory>()[i]);
        EXPECT_EQ(check.definition.trigger, Trigger::beforeDispatch);
        // Indices 0 to 6 are required; the evaluation at index 7 is not required before dispatch.
        EXPECT_EQ(check.definition.required, i < 7);
        EXPECT_EQ(check.reasonCode, codes[i]);
        EXPECT_EQ(check.taskID, fixture.plan.taskID);
        EXPECT_EQ(check.planRevisionID, fixture.plan.id);
        // The order is part of the expectation: the plan's binding fingerprint first, then that of
        // the knowledge.
        EXPECT_EQ(check.evidenceFingerprints,
                  (std::vector{fixture.plan.bindingFingerprint(), fixture.knowledge.fingerprint()}));
        EXPECT_EQ(check.checkedAt, planTime);
    }
    // The id joins category and trigger, so the same check at another trigger has another id.
    EXPECT_EQ(reconciliation.checks[0].definition.id(), "goalCoverage:beforeDispatch");
    EXPECT_FALSE(reconciliation.updateProposal);
    EXPECT_FALSE(reconciliation.hasBlockingFailure());
}

TEST(PlanReconciler, TheEvaluationIsRequiredOnlyBeforeCloseout) {
    struct Case {
        std::optional<bool> evaluation;
        Trigger trigger;
        Status status;
        const char* reason;
    };
    // The reason tells whether an evaluation was given, and the status what that means at the
    // trigger. A false evaluation is notRun before verification but failed before closeout, and a
    // missing one goes from passed to failed in the same way.
    const Case cases[] = {
        {std::nullopt, Trigger::beforeVerification, Status::passed, "evaluation-not-run"},
        {std::nullopt, Trigger::beforeCloseout, Status::failed, "evaluation-not-run"},
        {true, Trigger::beforeCloseout, Status::passed, "evaluation"},
        {true, Trigger::waveCompleted, Status::passed, "evaluation"},
        {false, Trigger::beforeVerification, Status::notRun, "evaluation"},
        {false, Trigger::beforeCloseout, Status::failed, "evaluation"},
    };
    Reconciling fixture;
    // Closeout also demands settled tasks. If they stayed queued, the acceptance check would fail
    // in the closeout row with a true evaluation, and that row would get a proposal it must not
    // have.
    for (auto& task : fixture.plan.tasks) task.state = PlannedTaskState::succeeded;
    fixture.selections = Reconciling::readySelections(fixture.plan);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(enumName(c.trigger)) + " " + c.reason);
        const auto reconciliation = fixture.reconcile(c.trigger, c.evaluation);
        const auto& check = checkOf(reconciliation, TaskCheckCategory::evaluationCompleteness);
        EXPECT_EQ(check.status, c.status);
        EXPECT_EQ(check.reasonCode, c.reason);
        EXPECT_EQ(check.definition.required, c.trigger == Trigger::beforeCloseout);
        EXPECT_EQ(reconciliation.updateProposal.has_value(), c.status == Status::failed);
        // The notRun row neither blocks nor brings a proposal, since the evaluation is not
        // required before verification.
        EXPECT_EQ(reconciliation.hasBlockingFailure(), c.status == Status::failed);
    }

    // Without an evaluation before closeout: a proposal to re-check the unchanged graph.
    const auto proposal = *fixture.reconcile(Trigger::beforeCloseout).updateProposal;
    EXPECT_EQ(proposal.reasonCodes, std::vector<std::string>{"evaluation-not-run"});
    ASSERT_EQ(proposal.operations.size(), 1U);
    EXPECT_EQ(proposal.operations[0].kind, TaskUpdateOperationKind::replace);
    EXPECT_EQ(proposal.operations[0].summary, "Reconcile failed plan checks: evaluation-not-run.");
    EXPECT_EQ(proposal.replacementTasks, fixture.plan.tasks);
    EXPECT_EQ(proposal.taskID, fixture.plan.taskID);
    EXPECT_EQ(proposal.baseRevisionID, fixture.plan.id);
    EXPECT_EQ(proposal.baseBindingFingerprint, fixture.plan.bindingFingerprint());
    // The invalidated approval is identified by the plan's current binding, the same value the
    // proposal names as its base.
    EXPECT_EQ(proposal.invalidatedApprovalFingerprints, std::vector{fixture.plan.bindingFingerprint()});
    EXPECT_EQ(proposal.requiredVerification,
              std::vector<std::string>{"Re-run affected task checks and local verification before closeout."});
    EXPECT_EQ(proposal.state, TaskUpdateProposalState::pending);
    EXPECT_EQ(proposal.resolvedAt, std::nullopt);
}

TEST(PlanReconciler, BindingsFailOnAnyDriftOrMissingInput) {
    Reconciling fixture;
    // Without a context manifest the policy and sandbox binding fails at every trigger.
    for (const auto trigger : allCases<Trigger>()) {
        const auto reconciliation = fixture.reconcile(trigger, true, false);
        EXPECT_EQ(checkOf(reconciliation, TaskCheckCategory::policySandbox).status, Status::failed);
        EXPECT_TRUE(reconciliation.updateProposal);
    }
    // Each pass changes one manifest field in a fresh copy. The plan still holds the value that
    // bound() copied, so one mismatch alone has to fail the check.
    for (const auto field : {&ContextManifest::policyHash, &ContextManifest::toolCatalogFingerprint,
                             &ContextManifest::sandboxFingerprint}) {
        auto drifted = fixture;
        drifted.manifest.*field = "changed";
        EXPECT_EQ(checkOf(drifted.reconcile(Trigger::bindingDrift), TaskCheckCategory::policySandbox).status,
                  Status::failed);
    }
    // The context fingerprint is computed by the manifest and is no field to overwrite, so here
    // the drift is made on the plan's side.
    auto otherContext = fixture;
    otherContext.plan.contextFingerprint = "changed";
    EXPECT_EQ(checkOf(otherContext.reconcile(Trigger::bindingDrift), TaskCheckCategory::policySandbox).status,
              Status::failed);

    // Knowledge: a conflict fails even a matching fingerprint; another fingerprint fails without one.
    auto conflicted = fixture;
    conflicted.knowledge.conflicts.push_back(KnowledgeConflict{"project:key", "retries", {}});
    const auto conflict = checkOf(conflicted.reconcile(Trigger::bindingDrift), TaskCheckCategory::knowledgeFreshness);
    EXPECT_EQ(conflict.status, Status::failed);
    EXPECT_EQ(conflict.reasonCode, "knowledge-conflict");
    auto drifted = fixture;
    drifted.knowledge.cardFingerprint = std::string(64, '9');
    // This code is the same one a passing knowledge check reports; the failed status marks the
    // drift. A conflict, in contrast, has a code of its own.
    const auto stale = checkOf(drifted.reconcile(Trigger::bindingDrift), TaskCheckCategory::knowledgeFreshness);
    EXPECT_EQ(stale.status, Status::failed);
    EXPECT_EQ(stale.reasonCode, "knowledge-binding");

    // Models: the later record of a task decides; a task without one fails.
    auto models = fixture;
    // A second record for the same task is appended with needsInput, so the task has a ready
    // record at index 1 and a later one that is not ready. The later one wins and the check fails.
    auto notReady = models.selections[1];
    notReady.assignment.state = ModelAssignmentState::needsInput;
    models.selections.push_back(notReady);
    EXPECT_EQ(checkOf(models.reconcile(Trigger::contextCompleted), TaskCheckCategory::modelCapability).status,
              Status::failed);
    // After the swap the needsInput record comes first and the ready one last, so the same two
    // records now pass.
    std::swap(models.selections[1], models.selections.back());
    EXPECT_EQ(checkOf(models.reconcile(Trigger::contextCompleted), TaskCheckCategory::modelCapability).status,
              Status::passed);
    models.selections.clear();
    EXPECT_EQ(checkOf(models.reconcile(Trigger::contextCompleted), TaskCheckCategory::modelCapability).status,
              Status::failed);
    // With no tasks there is nothing that needs a model, so even an empty list of selections
    // passes.
    models.plan.tasks.clear();
    EXPECT_EQ(checkOf(models.reconcile(Trigger::contextCompleted), TaskCheckCategory::modelCapability).status,
              Status::passed);
}

TEST(PlanReconciler, AFailedTaskNeedsARepairTaskOfExactlyItsRepairTitle) {
    Reconciling fixture;
    // This reference is valid until the task vector grows, so it must not be used after the repair
    // task is appended further down.
    auto& failed = fixture.plan.tasks[1];
    failed.state = PlannedTaskState::failed;
    // Captures the fixture by reference, so later edits to the plan count, and returns a copy of
    // the check, since the reconciliation is gone after the call. The evaluation is always passed
    // as true.
    const auto acceptanceAt = [&](Trigger trigger) {
        return checkOf(fixture.reconcile(trigger, true), TaskCheckCategory::acceptanceEvidence);
    };
    const auto missing = acceptanceAt(Trigger::waveCompleted);
    EXPECT_EQ(missing.status, Status::failed);
    EXPECT_EQ(missing.reasonCode, "task-terminal-failure");

    // A near miss is no repair: letter case, a trailing space, another kind.
    const auto servedGoal = fixture.plan.goals[0].id;
    for (const auto& [title, kind] :
         std::vector<std::pair<std::string, PlannedTaskKind>>{{"repair Step 2", PlannedTaskKind::repair},
                                                              {"Repair Step 2 ", PlannedTaskKind::repair},
                                                              {"Repair Step 2", PlannedTaskKind::implementation}}) {
        // A copy for each near miss, so that the attempts do not pile up in one plan.
        auto attempt = fixture;
        attempt.plan.tasks.push_back(plannedTask(title, kind, servedGoal));
        // The appended task has a new id and needs its own ready record.
        attempt.selections = Reconciling::readySelections(attempt.plan);
        EXPECT_EQ(
            checkOf(attempt.reconcile(Trigger::waveCompleted, true), TaskCheckCategory::acceptanceEvidence).reasonCode,
            "task-terminal-failure");
    }

    // Title and kind both match now. After a wave it is enough that the repair task exists; it
    // need not have succeeded.
    fixture.plan.tasks.push_back(plannedTask("Repair Step 2", PlannedTaskKind::repair, servedGoal));
    fixture.selections = Reconciling::readySelections(fixture.plan);
    const auto repaired = acceptanceAt(Trigger::waveCompleted);
    EXPECT_EQ(repaired.status, Status::passed);
    EXPECT_EQ(repaired.reasonCode, "acceptance-contract");
    // Before closeout every task must be settled: the repair has not succeeded, the rest are queued.
    const auto unsettled = acceptanceAt(Trigger::beforeCloseout);
    EXPECT_EQ(unsettled.status, Status::failed);
    // Unsettled tasks fail under the general acceptance code, not under task-terminal-failure,
    // because the failed task does have its repair.
    EXPECT_EQ(unsettled.reasonCode, "acceptance-contract");
    // The original task stays failed on purpose: closeout has to accept it on the strength of its
    // repair.
    for (auto& task : fixture.plan.tasks) {
        if (task.state != PlannedTaskState::failed) task.state = PlannedTaskState::succeeded;
    }
    // An ordinary task may be skipped and still count as settled, as the first row below shows by
    // passing.
    fixture.plan.tasks[0].state = PlannedTaskState::skipped;
    // Only a repair that succeeded settles the failed task; a skipped repair repaired nothing.
    for (const auto& [repairState, status] : std::vector<std::pair<PlannedTaskState, Status>>{
             {PlannedTaskState::succeeded, Status::passed},
             {PlannedTaskState::running, Status::failed},
             {PlannedTaskState::skipped, Status::failed},
         }) {
        // The repair is the last task, so each row changes its state alone and the other tasks
        // stay settled.
        fixture.plan.tasks.back().state = repairState;
        EXPECT_EQ(acceptanceAt(Trigger::beforeCloseout).status, status) << enumName(repairState);
    }
}

TEST(PlanReconciler, ALongFailedTitleIsRepairedOnce) {
    Reconciling fixture;
    // 240 characters leave no room for the prefix, so the repair title has to be cut.
    fixture.plan.tasks[1].title = repeated("t", 240);
    fixture.plan.tasks[1].state = PlannedTaskState::failed;
    const auto first = *fixture.reconcile(Trigger::terminalEvent).updateProposal;
    const auto& repair = first.replacementTasks.back();
    EXPECT_EQ(repair.title, PlanReconciler::repairTitle(repeated("t", 240)));
    // "Repair " takes 7 characters and 233 of the title remain, which makes 240 again. Recognition
    // must use the same cut title; comparing with the uncut 247 characters would never match, and
    // each run would ask for another repair.
    EXPECT_EQ(repair.title, "Repair " + repeated("t", 233));

    // The graph with its repair task is recognised as repaired: no further repair is asked for.
    fixture.plan.tasks = first.replacementTasks;
    // The repair task came with the proposal and has no model record, so without this the model
    // check would fail and bring a proposal of its own.
    fixture.selections = Reconciling::readySelections(fixture.plan);
    const auto again = fixture.reconcile(Trigger::terminalEvent);
    EXPECT_EQ(checkOf(again, TaskCheckCategory::acceptanceEvidence).reasonCode, "acceptance-contract");
    EXPECT_FALSE(again.updateProposal);
}

TEST(PlanReconciler, ATerminalEventProposesARepairForTheFirstFailedTaskOnly) {
    Reconciling fixture;
    // Two failures, at indices 0 and 2, show that one proposal adds a repair for just the first of
    // them.
    fixture.plan.tasks[0].state = PlannedTaskState::failed;
    fixture.plan.tasks[2].state = PlannedTaskState::failed;
    // Filled so that copying the cards to the repair is visible; two empty lists would be equal
    // anyway.
    fixture.plan.tasks[0].knowledgeCardIDs = {Uuid::random()};
    const auto& failed = fixture.plan.tasks[0];

    const auto proposal = *fixture.reconcile(Trigger::terminalEvent).updateProposal;
    // Three existing tasks and one repair. The size is asserted first because the comparison below
    // reads as many entries from the proposal as the plan has tasks.
    ASSERT_EQ(proposal.replacementTasks.size(), 4U);
    EXPECT_TRUE(std::equal(fixture.plan.tasks.begin(), fixture.plan.tasks.end(), proposal.replacementTasks.begin()));
    const auto& repair = proposal.replacementTasks.back();
    EXPECT_EQ(repair.title, "Repair Step 1");
    EXPECT_EQ(repair.objective, "Repair the failed task using its retained evidence, then rerun acceptance checks.");
    EXPECT_EQ(repair.kind, PlannedTaskKind::repair);
    EXPECT_EQ(repair.state, PlannedTaskState::queued);
    EXPECT_EQ(repair.owner, AgentRole::implementer);
    EXPECT_EQ(repair.planRevisionID, fixture.plan.id);
    // The repair takes over the failed task's own dependencies, paths, cards, goals and model
    // requirement. The owner is the implementer and the state starts again at queued.
    EXPECT_EQ(repair.dependencyIDs, failed.dependencyIDs);
    EXPECT_EQ(repair.ownedPaths, failed.ownedPaths);
    EXPECT_EQ(repair.knowledgeCardIDs, failed.knowledgeCardIDs);
    EXPECT_EQ(repair.goalIDs, failed.goalIDs);
    EXPECT_EQ(repair.modelRequirement, failed.modelRequirement);
    // The failed task's checks come first and the demand for repair evidence is appended to them.
    EXPECT_EQ(repair.acceptanceChecks,
              (std::vector<std::string>{"It works.", "Retain failure-to-pass repair evidence."}));
    EXPECT_EQ(repair.modelTargetID, std::nullopt);
    EXPECT_EQ(proposal.operations[0].kind, TaskUpdateOperationKind::add);
    EXPECT_EQ(proposal.operations[0].summary, "Reconcile failed plan checks: task-terminal-failure.");

    // The same failures after the waves: the graph unchanged and a replacement.
    const auto waves = *fixture.reconcile(Trigger::waveCompleted).updateProposal;
    // The repair task is added at a terminal event; after a wave the same failures leave the tasks
    // as they are, which makes the operation a replacement.
    EXPECT_EQ(waves.replacementTasks, fixture.plan.tasks);
    EXPECT_EQ(waves.operations[0].kind, TaskUpdateOperationKind::replace);
}

TEST(PlanReconciler, AffectedTasksAreThoseTheIssuesNameElseEveryTask) {
    Reconciling fixture;
    // The missing manifest is a fault of the whole plan and names no task, so the proposal affects
    // all of them.
    const auto noManifest = *fixture.reconcile(Trigger::bindingDrift, std::nullopt, false).updateProposal;
    std::vector<Uuid> all;
    for (const auto& task : fixture.plan.tasks) all.push_back(task.id);
    // The proposal lists affected ids in sorted order, not in plan order.
    std::ranges::sort(all);
    EXPECT_EQ(noManifest.operations[0].affectedTaskIDs, all);

    // An issue naming one task narrows it, whichever check failed; two failures give both codes.
    fixture.plan.tasks[2].acceptanceChecks.clear();
    // The task at index 2 now has no acceptance checks, which is an issue that names it. That
    // narrows the list to this one task, although the missing manifest concerns the whole plan.
    const auto named = *fixture.reconcile(Trigger::bindingDrift, std::nullopt, false).updateProposal;
    EXPECT_EQ(named.operations[0].affectedTaskIDs, std::vector{fixture.plan.tasks[2].id});
    // Codes follow the order of the checks, so the binding comes before the acceptance contract,
    // and the summary joins them in that order.
    EXPECT_EQ(named.reasonCodes, (std::vector<std::string>{"policy-sandbox-binding", "acceptance-contract"}));
    EXPECT_EQ(named.operations[0].summary,
              "Reconcile failed plan checks: policy-sandbox-binding, acceptance-contract.");
}

TEST(PlanReconciliationRecords, BlockingFailuresAndCheckpointsBehaveAsDefined) {
    PlanReconciliation reconciliation;
    EXPECT_FALSE(reconciliation.hasBlockingFailure());
    reconciliation.checks.push_back(TaskCheckResult::make({.definition = {}, .status = Status::notRun}));
    EXPECT_FALSE(reconciliation.hasBlockingFailure());
    // The same notRun status blocks once the check is required: a required check has to pass, and
    // not failing is not enough.
    reconciliation.checks.push_back(
        TaskCheckResult::make({.definition = {.required = true}, .status = Status::notRun}));
    EXPECT_TRUE(reconciliation.hasBlockingFailure());

    // make cuts the reason code to 160 characters and each evidence fingerprint to 128, and keeps
    // an empty fingerprint in the list.
    const auto cut =
        TaskCheckResult::make({.reasonCode = repeated("r", 200), .evidenceFingerprints = {repeated("f", 130), ""}});
    EXPECT_EQ(cut.reasonCode, repeated("r", 160));
    EXPECT_EQ(cut.evidenceFingerprints, (std::vector<std::string>{repeated("f", 128), ""}));
    auto stored = json::encode(cut);
    // Decoding does not cut: a stored code of 200 characters comes back whole, so the limits apply
    // in make and not when reading.
    stored["reasonCode"] = repeated("r", 200);
    EXPECT_EQ(json::decode<TaskCheckResult>(stored).reasonCode, repeated("r", 200));
    // A trigger name outside the enum is an error on decoding and is not replaced by a default.
    stored["definition"]["trigger"] = "whenever";
    EXPECT_THROW(json::decode<TaskCheckResult>(stored), JsonDecodeError);

    TaskCheckpoint checkpoint{Uuid::random(),           Uuid::random(), Uuid::random(), Uuid::random(),
                              PlannedTaskState::queued, std::nullopt,   std::nullopt,   planTime};
    const auto untouched = checkpoint;
    // A queued checkpoint has nothing to pause. The later time is passed so that the comparison
    // would also notice a changed updatedAt.
    checkpoint.pauseAfterRelaunch(planTime + std::chrono::hours(1));
    EXPECT_EQ(checkpoint, untouched);
    checkpoint.state = PlannedTaskState::running;
    checkpoint.pauseAfterRelaunch(planTime + std::chrono::hours(1));
    EXPECT_EQ(checkpoint.state, PlannedTaskState::paused);
    EXPECT_EQ(checkpoint.updatedAt, planTime + std::chrono::hours(1));
    checkpoint.state = PlannedTaskState::succeeded;
    checkpoint.attemptID = Uuid::random();
    // The completion overrides the state already recorded: false turns succeeded into failed. It
    // stores the evidence and keeps the attempt id.
    checkpoint.applyAuthoritativeCompletion(false, "evidence", planTime + std::chrono::hours(2));
    EXPECT_EQ(checkpoint.state, PlannedTaskState::failed);
    EXPECT_EQ(checkpoint.evidenceFingerprint, "evidence");
    EXPECT_TRUE(checkpoint.attemptID);

    // Empty optionals are left out of the JSON, and a missing key is read back as empty, so the
    // round trip gives an equal checkpoint.
    const auto document = json::encode(untouched);
    EXPECT_FALSE(document.contains("attemptID"));
    EXPECT_FALSE(document.contains("evidenceFingerprint"));
    EXPECT_EQ(json::decode<TaskCheckpoint>(document), untouched);
    EXPECT_EQ(json::decode<TaskCheckpoint>(json::encode(checkpoint)), checkpoint);

    Reconciling fixture;
    // Closeout without an evaluation yields a proposal, so the round trip covers that part too;
    // the passing reconciliation below leaves the key out.
    const auto withProposal = fixture.reconcile(Trigger::beforeCloseout);
    EXPECT_EQ(json::decode<PlanReconciliation>(json::encode(withProposal)), withProposal);
    EXPECT_FALSE(json::encode(fixture.reconcile(Trigger::beforeDispatch)).contains("updateProposal"));
}

}  // namespace
