// A hub killed with SIGKILL while a persistent agent works: neither the agent nor what it started outlives
// it, and the relaunch shows the agent interrupted and its queued follow-up paused, and starts nothing.
#include "HelperProcess.hpp"
#include "LiveTurnWorld.hpp"
#include "ProcessWatch.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

TEST(PersistentAgentKillTests, AHubKilledWhileAnAgentWorksLeavesNothingRunningAndRelaunchesWithItInterrupted) {
    test::LiveTurnWorld live("killed");
    // The sleep length doubles as a marker for finding the process. With process id 123456 it is
    // 3400000 + 23456 = 3423456 seconds, over 39 days, so it cannot end by itself and pass for a
    // cleaned-up one.
    const auto seconds = std::to_string(3'400'000 + ::getpid() % 100'000);
    live.useCodexScript(
        test::codexTurn({{{"grandchild", std::stoi(seconds)}}, test::codexDelta("working"), {{"sleep", 600}}}, Json()));
    const auto settingsPath = live.world.directory.path() / "settings.ini";
    // Child processes inherit the environment, so this entry finds the agent and its descendants
    // even after their parent has died.
    const auto agentEntry = "FAKE_CODEX_LOG=" + live.world.agentLogPath().string();
    {
        test::HelperProcess child(
            test::builtProgram("state_kill_child"),
            {"persistent-agent", live.project, live.world.homePath().string(), live.world.dataPath().string(),
             settingsPath.string(), (live.world.directory.path() / "bin").string()});
        ASSERT_EQ(child.readLine().value_or("(no line)"), "running");
        // The grandchild and the agent must be seen alive before the kill; otherwise the later
        // search for survivors would pass with nothing ever started.
        ASSERT_TRUE(test::processEventsUntil([&] { return !test::processesRunning({"sleep", seconds}).empty(); }));
        ASSERT_FALSE(test::processesWithEnvironmentEntry(agentEntry).empty());
        child.kill();
        EXPECT_EQ(child.wait(), SIGKILL);
    }
    EXPECT_TRUE(test::processEventsUntil([&] { return test::processesWithEnvironmentEntry(agentEntry).empty(); }))
        << "the agent or what it started outlived the hub";

    // QSettings holds values in memory; sync takes in changes that another process wrote to the
    // same file.
    live.world.settings().sync();
    live.start();
    const auto& state = live.hub->state();
    ASSERT_EQ(state.externalAgentSessions.size(), 1u);
    const auto& session = state.externalAgentSessions[0];
    EXPECT_EQ(session.status(), CodexAppServerTranscriptStatus::failed);
    EXPECT_EQ(session.transcript.errorMessage, std::string(ExternalAgentSession::interruptedMessage));
    // at() throws if the session lost its queue, so a dropped follow-up fails the test instead of
    // reading as empty.
    const auto& queue = state.queuedExternalAgentFollowUps.at(session.id);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].state, SupervisorQueueItemState::paused);
    EXPECT_EQ(queue[0].pauseReason, SupervisorPauseReason::appRelaunch);
    EXPECT_TRUE(live.hub->agents().externalSessionTasks.empty());
    EXPECT_TRUE(test::processesWithEnvironmentEntry(agentEntry).empty()) << "nothing started by itself";
}

}  // namespace
}  // namespace tolvarine
