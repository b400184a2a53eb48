// Agent work items and results in their JSON forms, the worktree plan's, and the parallel scheduler's
// layout of a task's roles and its concurrent run.
#include "slices/ParallelAgentScheduler.hpp"

#include "foundation/Json.hpp"
#include "slices/AgentWorkItem.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace std::chrono_literals;

namespace {

// Checks work records through JSON round trips, then the scheduler in its two stages: plan turns
// roles, routes and worktrees into items, and run hands the items to a worker function and gathers
// results. The route helper sets a role and a display name, which is enough to see which route was
// picked. The run test makes its workers wait for one another under a shared mutex, so start
// order, finish order and result order are all controlled.
ModelRoute routeOf(AgentRole role, std::string name) {
    ModelRoute route;
    route.role = role;
    route.displayName = std::move(name);
    return route;
}

TEST(AgentWorkRecordsTest, ItemsAndResultsRoundTripAndLeaveAbsentOptionalsOut) {
    AgentWorkItem item;
    item.id = Uuid::random();
    item.role = AgentRole::reviewer;
    item.prompt = "Review";
    item.route = routeOf(AgentRole::reviewer, "Reviewer");
    auto json = json::encode(item);
    EXPECT_FALSE(json.contains("modelBinding"));
    EXPECT_FALSE(json.contains("isolatedWorktreePath"));
    EXPECT_EQ(json::decode<AgentWorkItem>(json), item);
    item.modelBinding = ResolvedModelBinding::legacyCodex(AgentRole::reviewer);
    item.isolatedWorktreePath = "/trees/reviewer";
    EXPECT_EQ(json::decode<AgentWorkItem>(json::encode(item)), item);
    // The route is mandatory, in contrast to the two optionals above, so a document without it is
    // refused rather than given a default.
    json.erase("route");
    EXPECT_THROW(json::decode<AgentWorkItem>(json), JsonDecodeError);

    AgentWorkResult result;
    result.id = Uuid::random();
    result.itemID = item.id;
    result.state = AgentWorkState::skipped;
    // Cutting the time to whole seconds first keeps the round trip exact, because stored dates
    // have no fractions.
    result.startedAt = wholeSeconds(currentDate());
    result.completedAt = result.startedAt;
    auto resultJson = json::encode(result);
    EXPECT_FALSE(resultJson.contains("sliceTitle"));
    EXPECT_FALSE(resultJson.contains("command"));
    EXPECT_EQ(json::decode<AgentWorkResult>(resultJson), result);
    resultJson["state"] = "finished";
    EXPECT_THROW(json::decode<AgentWorkResult>(resultJson), JsonDecodeError);

    WorktreePlan worktree{Uuid::random(), AgentRole::implementer, "/trees/a", "work/a", {"git", "worktree", "add"}, {}};
    EXPECT_EQ(json::decode<WorktreePlan>(json::encode(worktree)), worktree);
}

TEST(ParallelAgentSchedulerTest, PlanTakesTheFirstRouteOfEachRoleAndItsWorktree) {
    TaskRun task;
    // The roles are planner, reviewer, implementer, planner. The reviewer has no route and is left
    // out, so three items remain in role order. The repeated planner gives two items with
    // different ids, both on the first planner route.
    task.roles = {AgentRole::planner, AgentRole::reviewer, AgentRole::implementer, AgentRole::planner};
    const std::vector routes{routeOf(AgentRole::planner, "first"), routeOf(AgentRole::planner, "second"),
                             routeOf(AgentRole::implementer, "impl")};
    WorktreePlan worktree;
    worktree.path = "/trees/implementer";
    const auto items = ParallelAgentScheduler().plan(task, routes, "The prompt", {{AgentRole::implementer, worktree}});
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].route.displayName, "first");
    EXPECT_EQ(items[1].role, AgentRole::implementer);
    EXPECT_EQ(items[1].isolatedWorktreePath, std::optional<std::string>("/trees/implementer"));
    EXPECT_FALSE(items[0].isolatedWorktreePath);
    EXPECT_EQ(items[2].route.displayName, "first");
    EXPECT_NE(items[0].id, items[2].id);
    for (const auto& item : items) EXPECT_EQ(item.prompt, "The prompt");

    // With no routes, or with no roles, there is nothing to pair and the plan is empty rather than
    // an error.
    EXPECT_TRUE(ParallelAgentScheduler().plan(task, {}, "x", {}).empty());
    EXPECT_TRUE(ParallelAgentScheduler().plan(TaskRun{}, routes, "x", {}).empty());
}

TEST(ParallelAgentSchedulerTest, RunWorksOnEveryItemAtOnceAndOrdersByStartTime) {
    EXPECT_TRUE(ParallelAgentScheduler().run({}, [](const AgentWorkItem&) { return AgentWorkResult{}; }).empty());

    std::vector<AgentWorkItem> items(3);
    for (auto& item : items) item.id = Uuid::random();
    // The base lies an hour back so that a start time taken from the real clock sorts after all
    // the prepared ones.
    const auto base = wholeSeconds(currentDate()) - 1h;
    // Start times 2 s, 0 s and 1 s after the base; the items all wait until every one has started, which
    // only a run of all of them at once allows, and then finish in the order 2, 1, 0.
    const std::vector<Date> starts{base + 2s, base, base + 1s};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
    std::size_t nextToFinish = 2;
    const auto results = ParallelAgentScheduler().run(items, [&](const AgentWorkItem& item) {
        const auto index =
            static_cast<std::size_t>(std::ranges::find(items, item.id, &AgentWorkItem::id) - items.begin());
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // A worker leaves the wait when all three have started and its own turn has come. A
        // scheduler that ran them one after another would hang here instead of failing an
        // expectation.
        changed.wait(lock, [&] { return started == items.size() && nextToFinish == index; });
        // The turn passes from 2 to 1 to 0. After the last worker the unsigned counter wraps,
        // which matters to nobody since no one is waiting any more.
        --nextToFinish;
        changed.notify_all();
        // The throw comes after the turn was passed on, and unwinding releases the lock, so item 0
        // can still finish.
        if (index == 1) throw std::runtime_error("worker broke with token=sk-abcdefghijklmnopqrstuvwx");
        AgentWorkResult result;
        result.itemID = item.id;
        result.state = AgentWorkState::succeeded;
        result.startedAt = starts[index];
        return result;
    });
    ASSERT_EQ(results.size(), 3U);
    // Item 2 started at 1 second and item 0 at 2 seconds after the base, so they come in that
    // order.
    EXPECT_EQ(results[0].itemID, items[2].id);
    EXPECT_EQ(results[1].itemID, items[0].id);
    // Item 1 threw: its result starts when its worker did, the latest of all, and says what broke.
    EXPECT_EQ(results[2].itemID, items[1].id);
    EXPECT_EQ(results[2].state, AgentWorkState::failed);
    EXPECT_TRUE(results[2].summary.starts_with("worker broke")) << results[2].summary;
    // The token in the exception text must not reach the stored summary.
    EXPECT_EQ(results[2].summary.find("sk-abcdefghijklmnopqrstuvwx"), std::string::npos);
}

}  // namespace
