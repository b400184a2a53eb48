// A hub killed with SIGKILL while a cross-project wave works: the wave's agent and what it started do not
// outlive it, and the relaunch starts nothing by itself and shows the plan paused, the cut-off run needing
// attention with its session kept and the later wave's run blocked, which continuation does not re-arm.
#include "HelperProcess.hpp"
#include "LiveTurnWorld.hpp"
#include "ProcessWatch.hpp"

#include "state/WorkspaceController.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

TEST(CrossProjectRunKillTests, AHubKilledDuringAWaveLeavesNothingRunningAndRelaunchesWithThePlanPaused) {
    test::LiveTurnWorld live("killed");
    const auto first = live.world.makeRepository("first");
    const auto second = live.world.makeRepository("second");
    const auto seconds = std::to_string(3'500'000 + ::getpid() % 100'000);
    live.useCodexScript(
        test::codexTurn({{{"grandchild", std::stoi(seconds)}}, test::codexDelta("working"), {{"sleep", 600}}}, Json()));
    const auto settingsPath = live.world.directory.path() / "settings.ini";
    const auto agentEntry = "FAKE_CODEX_LOG=" + live.world.agentLogPath().string();
    {
        test::HelperProcess child(
            test::builtProgram("state_kill_child"),
            {"cross-project-run", live.project, live.world.homePath().string(), live.world.dataPath().string(),
             settingsPath.string(), (live.world.directory.path() / "bin").string(), first, second});
        ASSERT_EQ(child.readLine().value_or("(no line)"), "running");
        ASSERT_TRUE(test::processEventsUntil([&] { return !test::processesRunning({"sleep", seconds}).empty(); }));
        ASSERT_FALSE(test::processesWithEnvironmentEntry(agentEntry).empty());
        child.kill();
        EXPECT_EQ(child.wait(), SIGKILL);
    }
    EXPECT_TRUE(test::processEventsUntil([&] { return test::processesWithEnvironmentEntry(agentEntry).empty(); }))
        << "the wave's agent or what it started outlived the hub";
    const auto agentCalls = live.world.agentLog();

    live.world.settings().sync();
    live.start();
    const auto& state = live.hub->state();
    ASSERT_TRUE(state.crossProjectPlan);
    const auto& plan = *state.crossProjectPlan;
    EXPECT_EQ(plan.status, CrossProjectPlanStatus::needsAttention);
    const auto runs = plan.effectiveProjectRuns();
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(state.externalAgentSessions.size(), 1u);
    const auto& session = state.externalAgentSessions[0];
    EXPECT_EQ(session.status(), CodexAppServerTranscriptStatus::failed);
    EXPECT_EQ(runs[0].status, CrossProjectProjectRunStatus::needsAttention);
    EXPECT_EQ(runs[0].sessionID, session.id);
    EXPECT_EQ(plan.sessionIDs, std::vector<Uuid>{session.id});
    EXPECT_EQ(runs[1].status, CrossProjectProjectRunStatus::blocked);
    EXPECT_FALSE(runs[1].sessionID);

    // Nothing started by itself, and the cut-off run is not re-armed: its dependant waits.
    EXPECT_FALSE(live.hub->workspace().isCrossProjectDispatchRunning());
    EXPECT_TRUE(live.hub->agents().externalSessionTasks.empty());
    live.readyForTurn();
    live.hub->workspace().continueCrossProjectPlan();
    EXPECT_EQ(state.statusMessage, WorkspaceController::nothingRecoverableMessage);
    test::processPendingEvents();
    EXPECT_EQ(state.crossProjectPlan->status, CrossProjectPlanStatus::needsAttention);
    EXPECT_TRUE(live.hub->agents().externalSessionTasks.empty());
    EXPECT_EQ(live.world.agentLog(), agentCalls) << "no agent started after the relaunch";
    EXPECT_TRUE(test::processesWithEnvironmentEntry(agentEntry).empty());
}

}  // namespace
}  // namespace tolvarine
