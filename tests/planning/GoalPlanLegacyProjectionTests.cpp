/*
 * Checks how GoalPlanLegacyProjection turns a goal-driven plan revision into a
 * MultiAgentCodingPlan, whose slices name their dependencies by title instead of by id. Just an
 * active revision that passes its checks is projected; otherwise the result is empty. The tests
 * build revisions from the plan fixtures, follow ids, order and kinds into the slices, and finish
 * with the JSON form of the resulting plan.
 */
#include "FixedClock.hpp"
#include "PlanFixtures.hpp"

#include "planning/GoalPlanLegacyProjection.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

const Uuid projectedTaskID = Uuid::random();

std::vector<CodingSliceKind> sliceKinds(const MultiAgentCodingPlan& plan) {
    std::vector<CodingSliceKind> kinds;
    for (const auto& slice : plan.slices) kinds.push_back(slice.kind);
    return kinds;
}

// Walks through all revision states, then shows that being active is not enough: a task without
// acceptance checks also leaves the result empty.
TEST(GoalPlanLegacyProjection, OnlyARevisionThatCanDispatchIsProjected) {
    for (const auto state : allCases<PlanRevisionState>()) {
        SCOPED_TRACE(enumString(state));
        const auto projected = GoalPlanLegacyProjection().codingPlan(chainRevision(projectedTaskID, 2, state));
        EXPECT_EQ(projected.has_value(), state == PlanRevisionState::active);
    }
    auto broken = chainRevision(projectedTaskID, 2, PlanRevisionState::active);
    broken.tasks[0].acceptanceChecks.clear();
    EXPECT_EQ(GoalPlanLegacyProjection().codingPlan(broken), std::nullopt);
}

// Uses two goals and three tasks of different kinds, so that a value taken from the wrong goal or
// task shows up in the slices.
TEST(GoalPlanLegacyProjection, EachTaskBecomesOneSliceUnderItsOwnId) {
    FixedClock clock(planTime);
    auto goal = planGoal(projectedTaskID);
    goal.successCriteria = {"A", "B"};
    auto second = planGoal(projectedTaskID, "Second");
    second.successCriteria = {"B"};
    const auto cardA = fixedUuid("AA000000-0000-4000-8000-000000000000");
    const auto cardB = fixedUuid("0B000000-0000-4000-8000-000000000000");
    auto discovery = plannedTask("Discover", PlannedTaskKind::discovery, goal.id);
    discovery.state = PlannedTaskState::succeeded;
    auto docs = plannedTask("Docs", PlannedTaskKind::documentation, second.id, {discovery.id}, {"docs/a.md"},
                            AgentRole::docsChecker);
    // The order 0B before AA is sorted order, and the slice's context titles must list the cards
    // the same way.
    docs.knowledgeCardIDs = {cardB, cardA};
    auto review =
        plannedTask("Review", PlannedTaskKind::review, goal.id, {docs.id, discovery.id}, {}, AgentRole::reviewer);
    // None of the three tasks is implementation or repair, which is why the plan asks for no
    // worktree isolation until a repair task is added below.
    auto revision = revisionWith(projectedTaskID, {goal, second}, {discovery, docs, review}, PlanRevisionState::active);
    revision.maximumParallelism = 3;

    const auto plan = *GoalPlanLegacyProjection(&clock).codingPlan(revision);
    EXPECT_EQ(plan.id, revision.id);
    EXPECT_EQ(plan.taskID, projectedTaskID);
    EXPECT_EQ(plan.strategy, "Small steps.");
    EXPECT_EQ(plan.maxParallelism, 3);
    EXPECT_FALSE(plan.requiresWorktreeIsolation);
    // The success criteria of both goals are strung together in goal order without removing
    // repeats: A and B from the first, B from the second.
    EXPECT_EQ(plan.integrationChecklist, (std::vector<std::string>{"A", "B", "B"}));
    EXPECT_TRUE(plan.warnings.empty());
    EXPECT_EQ(plan.createdAt, planTime);
    EXPECT_EQ(sliceKinds(plan),
              (std::vector{CodingSliceKind::contract, CodingSliceKind::docs, CodingSliceKind::tests}));

    const auto& docsSlice = plan.slices[1];
    EXPECT_EQ(docsSlice.id, docs.id);
    EXPECT_EQ(docsSlice.title, "Docs");
    EXPECT_EQ(docsSlice.role, AgentRole::docsChecker);
    EXPECT_EQ(docsSlice.prompt, docs.objective);
    EXPECT_EQ(docsSlice.ownedPaths, std::vector<std::string>{"docs/a.md"});
    EXPECT_EQ(docsSlice.contextTitles, (std::vector<std::string>{cardB.text(), cardA.text()}));
    EXPECT_EQ(docsSlice.acceptance, docs.acceptanceChecks);
    EXPECT_EQ(docsSlice.dependsOn, std::vector<std::string>{"Discover"});
    EXPECT_EQ(docsSlice.isolatedWorktreePath, std::nullopt);
    EXPECT_EQ(plan.slices[2].role, AgentRole::reviewer);
    // Dependencies are written in the task's (sorted) dependency order.
    std::vector<std::string> expected;
    // The dependency ids are random, so whether Docs or Discover sorts first changes from run to
    // run; the expected titles are therefore read from the task itself.
    for (const auto& id : review.dependencyIDs) expected.push_back(id == docs.id ? "Docs" : "Discover");
    EXPECT_EQ(plan.slices[2].dependsOn, expected);

    // A repair task is implementation work, so the plan wants isolated worktrees.
    revision.tasks.push_back(plannedTask("Repair Docs", PlannedTaskKind::repair, goal.id));
    EXPECT_TRUE(GoalPlanLegacyProjection().codingPlan(revision)->requiresWorktreeIsolation);

    // Projecting again gives the same ids with a new time.
    clock.advance(std::chrono::seconds(1));
    // One projection reads the fixed clock and the other the default one, so the plans differ in
    // their creation time while ids and slices agree. That is why the last check expects the whole
    // plans to be unequal.
    const auto again = *GoalPlanLegacyProjection(&clock).codingPlan(revision);
    const auto first = *GoalPlanLegacyProjection().codingPlan(revision);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.slices, first.slices);
    EXPECT_NE(again, first);
}

// Titles need not be unique, and a dependency is written as a title. The last task depends on the
// second twin, yet its slice says just "Same", so the slice ids remain the sole way to tell the
// twins apart.
TEST(GoalPlanLegacyProjection, TasksOfOneTitleGiveSlicesOfOneTitle) {
    const auto goal = planGoal(projectedTaskID);
    const auto twinA = plannedTask("Same", PlannedTaskKind::test, goal.id);
    const auto twinB = plannedTask("Same", PlannedTaskKind::test, goal.id);
    const auto after = plannedTask("After", PlannedTaskKind::integration, goal.id, {twinB.id});
    const auto plan = GoalPlanLegacyProjection().codingPlan(
        revisionWith(projectedTaskID, {goal}, {twinA, twinB, after}, PlanRevisionState::active));
    EXPECT_EQ(plan->slices[0].title, plan->slices[1].title);
    EXPECT_EQ(plan->slices[2].dependsOn, std::vector<std::string>{"Same"});
}

TEST(GoalPlanLegacyProjection, EveryTaskKindMapsToItsSliceKind) {
    using S = CodingSliceKind;
    const std::vector<std::pair<PlannedTaskKind, S>> mapping = {
        {PlannedTaskKind::discovery, S::contract},
        {PlannedTaskKind::contract, S::contract},
        {PlannedTaskKind::implementation, S::implementation},
        {PlannedTaskKind::test, S::tests},
        {PlannedTaskKind::documentation, S::docs},
        {PlannedTaskKind::review, S::tests},
        {PlannedTaskKind::integration, S::integration},
        {PlannedTaskKind::repair, S::implementation},
    };
    // Makes a newly added task kind fail here until the table says which slice kind it becomes.
    ASSERT_EQ(mapping.size(), allCases<PlannedTaskKind>().size());
    for (const auto& [task, slice] : mapping) EXPECT_EQ(GoalPlanLegacyProjection::sliceKind(task), slice);
}

TEST(GoalPlanLegacyProjection, CodingPlanJsonRequiresEveryKeyButTheWorktree) {
    // Stored dates keep whole seconds, so the plan is made at a whole second.
    const FixedClock clock(planTime);
    const auto plan =
        *GoalPlanLegacyProjection(&clock).codingPlan(chainRevision(projectedTaskID, 2, PlanRevisionState::active));
    auto document = json::encode(plan);
    EXPECT_FALSE(document["slices"][0].contains("isolatedWorktreePath"));
    // Goes through text and back, so that the stored form is tested and not merely the document in
    // memory.
    auto stored = json::decode<MultiAgentCodingPlan>(json::parse(json::dump(document)));
    EXPECT_EQ(stored, plan);
    auto withWorktree = plan;
    withWorktree.slices[0].isolatedWorktreePath = "/w/implementer-1";
    EXPECT_EQ(json::decode<MultiAgentCodingPlan>(json::encode(withWorktree)), withWorktree);
    document["slices"][0].erase("dependsOn");
    EXPECT_THROW(json::decode<MultiAgentCodingPlan>(document), JsonDecodeError);
    // Starts again from a full document: the one above lacks dependsOn and would throw for that
    // reason, hiding whether the unknown kind is refused.
    document = json::encode(plan);
    document["slices"][1]["kind"] = "refactor";
    EXPECT_THROW(json::decode<MultiAgentCodingPlan>(document), JsonDecodeError);
}

}  // namespace
