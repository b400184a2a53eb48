/*
 * Pins down which issues the validator reports for a plan revision, in what order, and with which
 * texts and task ids. Goals and tasks are wrapped in a revision by `validated`, and `kindsOf`
 * reduces the result to its kinds, so one comparison checks number and order together. Goal rules
 * are covered first, then dependencies and cycles, then path ownership; the last two tests cover
 * dispatching and the JSON form of an issue.
 */
#include "PlanFixtures.hpp"

#include "planning/PlanValidator.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using Kind = PlanValidationIssueKind;

// One id shared by the revisions and goals of these tests, so that they belong together.
const Uuid validatedTaskID = Uuid::random();

// Keeps order and repeats: a test that expects one issue fails when the same kind is reported
// twice.
std::vector<Kind> kindsOf(const std::vector<PlanValidationIssue>& issues) {
    std::vector<Kind> kinds;
    for (const auto& issue : issues) kinds.push_back(issue.kind);
    return kinds;
}

std::vector<PlanValidationIssue> validated(std::vector<PlanGoal> goals, std::vector<PlannedTask> tasks) {
    return PlanValidator().issues(revisionWith(validatedTaskID, std::move(goals), std::move(tasks)));
}

TEST(PlanValidator, ASoundRevisionHasNoIssueWhateverItsState) {
    // Validation looks at the content of a revision, so a state such as superseded must not add an
    // issue.
    for (const auto state : allCases<PlanRevisionState>()) {
        EXPECT_TRUE(PlanValidator().issues(chainRevision(validatedTaskID, 6, state)).empty());
    }
}

TEST(PlanValidator, GoalRulesReportOnceForPresenceAndPerGoalForCriteriaAndCoverage) {
    // The task serves a goal id that exists in no plan below. That alone raises no issue, as the
    // first expectation shows.
    const auto task = plannedTask("Lonely", PlannedTaskKind::discovery, Uuid::random());
    // No goals: one missingGoal, no goal-based issues; the task rules still run.
    auto withoutAcceptance = task;
    withoutAcceptance.acceptanceChecks.clear();
    const auto noGoals = validated({}, {withoutAcceptance});
    EXPECT_EQ(kindsOf(noGoals), (std::vector{Kind::missingGoal, Kind::missingAcceptance}));
    EXPECT_EQ(noGoals[0].detail, "Plan requires at least one non-empty goal.");
    EXPECT_TRUE(noGoals[0].taskIDs.empty());
    // The id of an issue is its kind and its detail joined by a colon.
    EXPECT_EQ(noGoals[0].id(), "missingGoal:Plan requires at least one non-empty goal.");
    EXPECT_EQ(noGoals[1].detail, "Task Lonely has no acceptance check.");
    EXPECT_EQ(noGoals[1].taskIDs, std::vector{task.id});

    // Two blank goals (spaces only arrive empty once made) give one missingGoal.
    auto blank = planGoal(validatedTaskID, "   ");
    auto blankToo = planGoal(validatedTaskID, "");
    auto covering = task;
    // The task serves both goals, which rules out coverage issues and leaves only their blank
    // statements to report.
    covering.goalIDs = {blank.id, blankToo.id};
    EXPECT_EQ(kindsOf(validated({blank, blankToo}, {covering})), std::vector{Kind::missingGoal});

    // A goal without criteria that no task serves: criteria first, then acceptance, then coverage.
    auto bare = planGoal(validatedTaskID);
    bare.successCriteria.clear();
    const auto issues = validated({bare}, {withoutAcceptance});
    EXPECT_EQ(kindsOf(issues),
              (std::vector{Kind::missingSuccessCriteria, Kind::missingAcceptance, Kind::missingGoalCoverage}));
    EXPECT_EQ(issues[0].detail, "Goal " + bare.id.text() + " has no success criteria.");
    EXPECT_EQ(issues[2].detail, "Goal " + bare.id.text() + " is not covered by a task.");

    // Goals without tasks: one coverage issue per goal.
    EXPECT_EQ(kindsOf(validated({planGoal(validatedTaskID), planGoal(validatedTaskID)}, {})),
              (std::vector{Kind::missingGoalCoverage, Kind::missingGoalCoverage}));
}

TEST(PlanValidator, DependencyRulesNameMissingIdsAndWholeGraphCycles) {
    const auto goal = planGoal(validatedTaskID);
    const auto ghostA = Uuid::random();
    const auto ghostB = Uuid::random();
    const auto first = plannedTask("First", PlannedTaskKind::discovery, goal.id);
    auto second = plannedTask("Second", PlannedTaskKind::contract, goal.id);
    // An existing id between two unknown ones, to show that the issue picks out just the missing
    // ones.
    second.dependencyIDs = {ghostA, first.id, ghostB};
    const auto missing = validated({goal}, {first, second});
    ASSERT_EQ(kindsOf(missing), std::vector{Kind::missingDependency});
    EXPECT_EQ(missing[0].detail, "Task Second references missing dependencies.");
    // The task with the gap comes first, followed by the missing ids in the order of its
    // dependency list.
    EXPECT_EQ(missing[0].taskIDs, (std::vector{second.id, ghostA, ghostB}));

    // A task depending on itself is a cycle, not a missing dependency; the issue names every task.
    auto selfish = plannedTask("Selfish", PlannedTaskKind::contract, goal.id);
    selfish.dependencyIDs = {selfish.id};
    const auto self = validated({goal}, {first, selfish});
    ASSERT_EQ(kindsOf(self), std::vector{Kind::cyclicDependency});
    EXPECT_EQ(self[0].detail, "Task graph contains a dependency cycle.");
    // The first task has no part in the cycle and is listed all the same.
    EXPECT_EQ(self[0].taskIDs, (std::vector{first.id, selfish.id}));

    auto a = plannedTask("A", PlannedTaskKind::contract, goal.id);
    auto b = plannedTask("B", PlannedTaskKind::contract, goal.id);
    a.dependencyIDs = {b.id};
    b.dependencyIDs = {a.id};
    // Again the list covers the whole graph, in task order, with the two that depend on each other
    // at the end.
    EXPECT_EQ(validated({goal}, {first, a, b})[0].taskIDs, (std::vector{first.id, a.id, b.id}));

    // A diamond is no cycle; a long chain is walked without running out of stack.
    auto top = plannedTask("Top", PlannedTaskKind::integration, goal.id, {a.id, b.id});
    // The mutual dependency from above is replaced, which gives the diamond: both depend on First,
    // and Top depends on both.
    a.dependencyIDs = {first.id};
    b.dependencyIDs = {first.id};
    EXPECT_TRUE(validated({goal}, {first, a, b, top}).empty());
    auto chain = chainRevision(validatedTaskID, 20'000);
    EXPECT_TRUE(PlanValidator().issues(chain).empty());
    // Makes the first task wait for the last, which closes the whole chain into one cycle.
    chain.tasks.front().dependencyIDs = {chain.tasks.back().id};
    EXPECT_EQ(kindsOf(PlanValidator().issues(chain)), std::vector{Kind::cyclicDependency});

    // Tasks sharing an id are one node with the dependencies of both, so a cycle through either shows.
    auto twin = plannedTask("Twin", PlannedTaskKind::contract, goal.id);
    auto twinAgain = twin;
    // The first twin has no dependencies, so the way from Top back to itself exists only if the
    // second twin's list is added to the same node.
    twinAgain.dependencyIDs = {top.id};
    top.dependencyIDs = {twin.id};
    EXPECT_EQ(kindsOf(validated({goal}, {twin, top, twinAgain})), std::vector{Kind::cyclicDependency});
}

TEST(PlanValidator, OnlyWritingTasksOwningTheSameExactPathOverlap) {
    const auto goal = planGoal(validatedTaskID);
    const auto task = [&](const char* title, PlannedTaskKind kind, std::vector<std::string> paths) {
        return plannedTask(title, kind, goal.id, {}, std::move(paths));
    };
    // Owns a file and also a folder above it. Review owns both too but does not count as writing,
    // and Nested owns a folder in between; neither adds an issue, as paths are compared whole and
    // not by prefix.
    const auto implementation = task("Impl", PlannedTaskKind::implementation, {"Sources/App/Main", "Sources"});
    const auto test = task("Test", PlannedTaskKind::test, {"Sources/App/Main"});
    const auto review = task("Review", PlannedTaskKind::review, {"Sources/App/Main", "Sources"});
    const auto nested = task("Nested", PlannedTaskKind::implementation, {"Sources/App"});
    const auto overlap = validated({goal}, {implementation, test, review, nested});
    ASSERT_EQ(kindsOf(overlap), std::vector{Kind::overlappingOwnership});
    EXPECT_EQ(overlap[0].detail, "Owned path overlaps: Sources/App/Main");
    EXPECT_EQ(overlap[0].taskIDs, (std::vector{implementation.id, test.id}));

    const auto docs = [&](const char* title) { return task(title, PlannedTaskKind::documentation, {"docs/a.md"}); };
    const auto d1 = docs("D1");
    const auto d2 = docs("D2");
    const auto d3 = docs("D3");
    // The owners of "docs/a.md" come first in the task list, yet the issue for "b" is expected
    // first: issues follow the order of the paths.
    const auto three = validated(
        {goal}, {d1, d2, d3, task("Z", PlannedTaskKind::test, {"b"}), task("Y", PlannedTaskKind::test, {"b"})});
    ASSERT_EQ(three.size(), 2U);
    EXPECT_EQ(three[0].detail, "Owned path overlaps: b");
    // Three owners of one path give one issue that names them all, not one for each pair.
    EXPECT_EQ(three[1].taskIDs, (std::vector{d1.id, d2.id, d3.id}));
}

TEST(PlanValidator, OnlyAnActiveSoundRevisionCanDispatch) {
    EXPECT_FALSE(chainRevision(validatedTaskID, 2, PlanRevisionState::proposed).canDispatch());
    EXPECT_TRUE(chainRevision(validatedTaskID, 2, PlanRevisionState::active).canDispatch());
    auto broken = chainRevision(validatedTaskID, 2, PlanRevisionState::active);
    // The revision is still active, so the missing acceptance check is what stops the dispatch.
    broken.tasks[1].acceptanceChecks.clear();
    EXPECT_FALSE(broken.canDispatch());
}

TEST(PlanValidator, IssueJsonHasThreeRequiredKeys) {
    const PlanValidationIssue issue{
        Kind::missingDependency, "Task X references missing dependencies.", {Uuid::random()}};
    const auto document = json::encode(issue);
    // The id is computed from kind and detail and is therefore not stored as a fourth key.
    EXPECT_EQ(document.size(), 3U);
    EXPECT_EQ(json::decode<PlanValidationIssue>(document), issue);
    auto missing = document;
    missing.erase("taskIDs");
    EXPECT_THROW(json::decode<PlanValidationIssue>(missing), JsonDecodeError);
    auto unknown = document;
    unknown["kind"] = "missingEverything";
    EXPECT_THROW(json::decode<PlanValidationIssue>(unknown), JsonDecodeError);
}

}  // namespace
