// Live turns of the real Codex and Claude Code programs from the hub, each against a loopback model server
// that the test starts: a whole turn to its end, and a turn cancelled while a tool command of the agent
// runs, after which nothing the agent started is left. Skipped when the programs are not installed
// (TOLVARINE_TEST_CODEX and TOLVARINE_TEST_CLAUDE name them; scripts/test exports them).
#include "LiveTurnWorld.hpp"
#include "ProcessWatch.hpp"
#include "RealClaude.hpp"
#include "RealCodex.hpp"

#include "foundation/ChildReaper.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

namespace tolvarine {
namespace {

using test::LiveTurnWorld;

/// Waits (between turns of the event loop) until processes with exactly these arguments run; what it found.
std::vector<pid_t> awaitProcesses(const std::vector<std::string>& arguments, const std::function<bool()>& giveUp) {
    std::vector<pid_t> found;
    test::processEventsUntil(
        [&] {
            found = test::processesRunning(arguments);
            return !found.empty() || giveUp();
        },
        std::chrono::seconds(120));
    return found;
}

TEST(LiveTurnRealProgram, ACodexTurnCompletesAndACancelledOneLeavesNothingRunning) {
    const auto codex = test::installedCodex();
    if (!codex) GTEST_SKIP() << test::realCodexMissing;
    // A duration no other process sleeps, to find the turn's command by its arguments.
    const auto seconds = std::to_string(3'400'000 + ::getpid() % 100'000);
    test::FakeModelServer server(Json::array({
        Json::array({{{"text", "Hello from the model."}}}),
        Json::array({{{"toolCall", "sleep " + seconds + " & echo started; sleep " + seconds}}}),
        Json::array({{{"hang", 600}}}),
    }));
    test::CodexHome home(*codex, server);
    LiveTurnWorld live;
    live.world.environment.variables["TOLVARINE_CODEX_PATH"] = home.program();
    live.start();
    live.readyForTurn();
    auto& hub = *live.hub;

    hub.agents().runLiveCodexSession();
    ASSERT_TRUE(live.awaitTurnEnd());
    EXPECT_EQ(hub.state().statusMessage, "Live Codex session completed");
    EXPECT_EQ(hub.state().appServerTranscript->status, CodexAppServerTranscriptStatus::completed);
    EXPECT_EQ(hub.state().executionRun->status, TraceStatus::succeeded);
    EXPECT_EQ(hub.state().taskRun.state, TaskRunState::review);

    // The next turn runs a command that leaves a process in the background, and is cancelled meanwhile.
    live.readyForTurn();
    hub.agents().runLiveCodexSession();
    const auto commands = awaitProcesses({"sleep", seconds}, [&] { return !hub.state().isAppServerRunning; });
    if (commands.empty() && !hub.state().isAppServerRunning) {
        GTEST_SKIP() << "The program could not run the command here: " << hub.state().statusMessage;
    }
    ASSERT_FALSE(commands.empty()) << "the turn's command was not seen running";
    hub.agents().cancelLiveCodexSession();
    ASSERT_TRUE(live.awaitTurnEnd());
    EXPECT_EQ(hub.state().statusMessage, "Live Codex session cancelled");
    EXPECT_EQ(hub.state().executionRun->status, TraceStatus::cancelled);
    EXPECT_TRUE(test::waitUntilNoneRuns(commands));
    EXPECT_TRUE(test::processesRunning({"sleep", seconds}).empty()) << "a descendant of the agent is left";
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(60)));
}

TEST(LiveTurnRealProgram, AClaudeCodeTurnCompletesAndACancelledOneLeavesNothingRunning) {
    REQUIRE_REAL_CLAUDE(claude);
    const auto seconds = std::to_string(3'600'000 + ::getpid() % 100'000);
    test::FakeMessagesServer server(Json::array({
        Json::array({{{"text", "Hello from the model."}}}),
        Json::array({{{"toolUse",
                       {{"name", "Bash"},
                        {"input",
                         {{"command", "echo waiting; sleep " + seconds + "; echo done"}, {"description", "Wait"}}}}}}}),
        Json::array({{{"text", "Done."}}}),
    }));
    test::ClaudeHome home(*claude, server);
    // Print mode asks for no approval: the project's settings allow the tool.
    std::ofstream(home.configDirectory() / "settings.json") << R"({"permissions":{"allow":["Bash"]}})";
    LiveTurnWorld live;
    live.project = home.project().string();
    live.world.environment.currentDirectory = live.project;
    live.world.environment.variables["TOLVARINE_CLAUDE_PATH"] = home.program();
    live.start();
    live.readyForTurn();
    live.bindImplementerToClaudeCode("claude-sonnet");
    auto& hub = *live.hub;

    hub.agents().runLiveClaudeCodeSession(false);
    ASSERT_TRUE(live.awaitTurnEnd());
    EXPECT_EQ(hub.state().statusMessage, "Claude Code turn completed; run local verification next");
    ASSERT_TRUE(hub.state().claudeCodeTranscript);
    EXPECT_EQ(hub.state().claudeCodeTranscript->status, ClaudeCodeSessionStatus::completed);
    EXPECT_TRUE(hub.agents().canResumeClaudeCodeSession());
    EXPECT_EQ(hub.state().executionRun->status, TraceStatus::succeeded);
    EXPECT_EQ(hub.state().executionRun->cost.currency, "USD");

    // The resumed session runs the tool, and the turn is cancelled while it does.
    live.readyForTurn();
    hub.agents().runLiveClaudeCodeSession(true);
    const auto tool = awaitProcesses({"sleep", seconds}, [&] { return !hub.state().isClaudeCodeRunning; });
    ASSERT_FALSE(tool.empty()) << "the tool command never started: " << hub.state().statusMessage;
    hub.agents().cancelClaudeCodeSession();
    ASSERT_TRUE(live.awaitTurnEnd());
    EXPECT_EQ(hub.state().statusMessage, "Claude Code session cancelled");
    EXPECT_EQ(hub.state().executionRun->status, TraceStatus::cancelled);
    EXPECT_TRUE(test::waitUntilNoneRuns(tool));
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace tolvarine
