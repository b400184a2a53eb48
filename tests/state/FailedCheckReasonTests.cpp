// Why a failed plan check failed and what settles it, for each reason code the checks give, judged on the
// revision as it is now: the planned tasks named are those the cause is about, in plan order.
#include "PlanFixtures.hpp"

#include "planning/ModelShortfall.hpp"
#include "planning/PlanReconciler.hpp"
#include "state/FailedCheckReason.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvarine {
namespace {

using Tasks = std::vector<std::string>;

// The remedy for causes that only a fresh revision settles. Texts are compared in full, so a row
// whose remedy merely ends in a similar phrase spells out its own.
constexpr const char* newPlan = "Click Context for a new plan revision";

/// A sound revision of three tasks in a chain ("Step 1" to "Step 3"), all queued.
PlanRevision chain() {
    // The revision gets a random ID on each call, and its state is active; the cases below change
    // only its tasks.
    return test::chainRevision(Uuid::random(), 3, PlanRevisionState::active);
}

/// A ready selection for every task of `revision`.
std::vector<ModelSelectionRecord> readyModels(const PlanRevision& revision) {
    // One record for each task in plan order, so `records[i]` belongs to `revision.tasks[i]`; the
    // model test below relies on this when it changes records by index.
    std::vector<ModelSelectionRecord> records;
    for (const auto& task : revision.tasks) {
        ModelSelectionRecord record;
        record.taskID = task.id;
        record.assignment.state = ModelAssignmentState::ready;
        records.push_back(record);
    }
    return records;
}

// Each row starts from a sound chain, breaks it in one way and compares the three parts of the
// reason exactly. Several rows share a code: there the state of the revision, not the code alone,
// picks the text.
TEST(FailedCheckReason, EachCodeSaysWhyWithTheTasksItIsAboutAndWhatSettlesIt) {
    struct Case {
        const char* what;
        const char* code;
        // Changes the fresh chain into the state the row is about; it stays empty where the code
        // alone decides the reason.
        std::function<void(PlanRevision&)> arrange;
        // In order: why, the task titles, the remedy. A `why` that is followed by titles ends in
        // ": ", the others have no colon and an empty list.
        FailedCheckReason expected;
    };
    // Sets any state, also an unsettled one such as running; `at` throws on an index outside the
    // plan instead of corrupting memory.
    const auto settle = [](PlanRevision& revision, std::size_t index, PlannedTaskState state) {
        revision.tasks.at(index).state = state;
    };
    // In the cycle row, Step 1 is made to depend on Step 3, which already depends on it through
    // Step 2, so all three are named. In the missing dependency row only Step 2, the task holding
    // the unknown ID, is named, not Step 3 behind it.
    const Case cases[] = {
        {"goal coverage",
         "goal-coverage",
         [](PlanRevision&) {},
         {"A goal has no success criteria or no planned task serving it", {}, newPlan}},
        {"conflicting knowledge",
         "knowledge-conflict",
         [](PlanRevision&) {},
         {"Project knowledge holds conflicting cards", {}, "Revoke one of the conflicting cards in Knowledge & Plan"}},
        {"other knowledge",
         "knowledge-binding",
         [](PlanRevision&) {},
         {"Project knowledge changed since this revision was made", {}, newPlan}},
        {"a dependency on a task that is not there",
         "dependency-health",
         [](PlanRevision& revision) { revision.tasks[1].dependencyIDs = {Uuid::random()}; },
         {"Planned tasks depend on a missing task or on each other in a cycle: ", Tasks{"Step 2"}, newPlan}},
        {"a cycle",
         "dependency-health",
         [](PlanRevision& revision) { revision.tasks[0].dependencyIDs = {revision.tasks[2].id}; },
         {"Planned tasks depend on a missing task or on each other in a cycle: ", Tasks{"Step 1", "Step 2", "Step 3"},
          newPlan}},
        {"one path owned twice",
         "path-ownership",
         [](PlanRevision& revision) { revision.tasks[2].ownedPaths = revision.tasks[0].ownedPaths; },
         {"Planned tasks own the same path: ", Tasks{"Step 1", "Step 3"}, newPlan}},
        {"the context, policy or sandbox",
         "policy-sandbox-binding",
         [](PlanRevision&) {},
         {"The context, policy or sandbox changed since this revision was made", {}, newPlan}},
        {"a failed task without repair",
         "task-terminal-failure",
         [&](PlanRevision& revision) {
             // Steps 1 and 3 both fail, but only Step 1 gets a repair, so only Step 3 is expected.
             settle(revision, 0, PlannedTaskState::failed);
             settle(revision, 2, PlannedTaskState::failed);
             // The repair starts as a copy of the failed task, then gets its own ID, kind, title
             // and state; its other fields stay those of Step 1.
             revision.tasks.push_back(revision.tasks[0]);
             revision.tasks.back().id = Uuid::random();
             revision.tasks.back().kind = PlannedTaskKind::repair;
             revision.tasks.back().title = PlanReconciler::repairTitle("Step 1");
             // A repair that is merely queued is enough for this code. Under "acceptance-contract"
             // below, a queued repair does not settle its failed task.
             revision.tasks.back().state = PlannedTaskState::queued;
         },
         {"Failed planned tasks without a repair task: ", Tasks{"Step 3"},
          "Approve the plan update that adds a repair task, or click Context for a new plan revision"}},
        {"a task without acceptance checks",
         "acceptance-contract",
         [&](PlanRevision& revision) {
             // Steps 2 and 3 are still queued here, so tasks are unsettled too; the missing
             // acceptance checks are expected to be reported first, naming Step 2 alone.
             revision.tasks[1].acceptanceChecks.clear();
             settle(revision, 0, PlannedTaskState::succeeded);
         },
         {"Planned tasks without acceptance checks: ", Tasks{"Step 2"}, newPlan}},
        // Settled: succeeded, skipped, and failed with a repair that succeeded.
        {"tasks not settled",
         "acceptance-contract",
         [&](PlanRevision& revision) {
             settle(revision, 0, PlannedTaskState::succeeded);
             settle(revision, 1, PlannedTaskState::skipped);
             // Running does not count as settled, so Step 3 is the one task left to name.
             settle(revision, 2, PlannedTaskState::running);
         },
         {"Planned tasks not settled yet: ", Tasks{"Step 3"}, "Run Slices settles them"}},
        {"a failed task whose repair has not succeeded",
         "acceptance-contract",
         [&](PlanRevision& revision) {
             settle(revision, 0, PlannedTaskState::succeeded);
             settle(revision, 1, PlannedTaskState::failed);
             settle(revision, 2, PlannedTaskState::succeeded);
             // The copy lands at the end of the plan, so the expected order is Step 2, then its
             // repair, with the succeeded Steps 1 and 3 left out.
             revision.tasks.push_back(revision.tasks[1]);
             revision.tasks.back().id = Uuid::random();
             revision.tasks.back().kind = PlannedTaskKind::repair;
             revision.tasks.back().title = PlanReconciler::repairTitle("Step 2");
             revision.tasks.back().state = PlannedTaskState::queued;
         },
         {"Planned tasks not settled yet: ", Tasks{"Step 2", "Repair Step 2"}, "Run Slices settles them"}},
        {"every task settled since",
         "acceptance-contract",
         [&](PlanRevision& revision) {
             // The check failed earlier, but judged on the revision as it is now nothing is open;
             // so no task is named and checking again is the remedy.
             for (auto& task : revision.tasks) task.state = PlannedTaskState::succeeded;
         },
         {"The planned tasks have settled since this check", {}, "Verify checks them again"}},
        {"no evaluation",
         "evaluation-not-run",
         [](PlanRevision&) {},
         {"No agent run of this task has been evaluated yet", {}, "Run Live starts one; Verify then evaluates it"}},
        {"an evaluation that failed",
         "evaluation",
         [](PlanRevision&) {},
         {"The run's evaluation did not pass",
          {},
          "Run Evidence in Advanced Capabilities names what is missing; Verify again once it is there"}},
        {"a code the checks do not give",
         "something-new",
         [](PlanRevision&) {},
         {"A required check failed", {}, newPlan}},
    };
    for (const auto& c : cases) {
        // A fresh chain for each row, so that one row's changes do not reach the next.
        auto revision = chain();
        c.arrange(revision);
        SCOPED_TRACE(c.what);
        // The records are built after `arrange`, so an appended repair task has a ready model as
        // well and no row lacks a selection.
        const auto reason = FailedCheckReason::of(c.code, revision, readyModels(revision));
        EXPECT_EQ(reason.why, c.expected.why);
        EXPECT_EQ(reason.tasks, c.expected.tasks);
        EXPECT_EQ(reason.remedy, c.expected.remedy);
    }
}

// The tasks without a ready model are named; what settles it is what their first one falls short of, or, for a
// task without a selection at all, that no model serves it.
TEST(FailedCheckReason, ModelsNameTheTasksWithoutAReadyModelAndWhatTheFirstLacks) {
    const auto revision = chain();
    auto models = readyModels(revision);
    models[1].assignment.state = ModelAssignmentState::needsInput;
    models[1].rejectedCandidates = {{"anthropicClaude:claude-local:implementer:A", "reasoning-below-requirement"}};
    // A later record of a task replaces an earlier one.
    auto later = models[0];
    // Step 1 now has two records, a ready one at index 0 and this one at index 3. If the first
    // counted, only Step 2 would be named.
    later.assignment.state = ModelAssignmentState::needsInput;
    models.push_back(later);
    auto reason = FailedCheckReason::of("model-capability", revision, models);
    EXPECT_EQ(reason.why, "Planned tasks without a ready model: ");
    // Plan order, not record order: the record that decides for Step 1 comes after the one for
    // Step 2.
    EXPECT_EQ(reason.tasks, (Tasks{"Step 1", "Step 2"}));
    // The first task's latest record decides.
    EXPECT_EQ(reason.remedy, ModelShortfall::of(later, revision.tasks[0])->sentence);
    EXPECT_EQ(FailedCheckReason::modelShortfall(revision, models), reason.remedy);

    // Removes both records of Step 1, the ready one at the front and the later one at the back.
    // Step 2 (needs input) and Step 3 (ready) remain, so Step 1 is still named first, now for
    // having no selection at all.
    models.erase(models.begin());
    models.pop_back();
    reason = FailedCheckReason::of("model-capability", revision, models);
    EXPECT_EQ(reason.tasks, (Tasks{"Step 1", "Step 2"}));
    EXPECT_EQ(reason.remedy, "No model serves this task's role; register one or pin a model");
    // With a ready model for every task there is no shortfall to tell, hence no value instead of
    // an empty text.
    EXPECT_EQ(FailedCheckReason::modelShortfall(revision, readyModels(revision)), std::nullopt);
}

}  // namespace
}  // namespace tolvarine
