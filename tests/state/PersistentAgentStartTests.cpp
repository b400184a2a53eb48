// A persistent agent's program started off the GUI thread, on the turn's worker, with the real runners and the fake
// app-server and Claude Code: the stream is asked for there, and a cancel or the window's close that comes while the
// program is still starting ends it, nothing of it left running.
#include "LiveTurnWorld.hpp"
#include "ProcessWatch.hpp"

#include "claude/ClaudeCodeSessionRunner.hpp"
#include "codex/CodexAppServerRunner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvarine {
namespace {

using test::LiveTurnWorld;

/// The real runner of a persistent agent (`Streaming`: Codex's or Claude Code's), which notes the thread each
/// stream is asked for on, and, when holding, starts the stream only once the runner is cancelled, and returns from
/// that cancel only once the stream is made: an agent whose program starts just after its runner's cancel found
/// nothing to stop.
template <class Streaming, class Request, class Event>
class StartingRunner final : public Streaming {
public:
    StartingRunner(std::shared_ptr<Streaming> real, bool holding) : m_real(std::move(real)), m_holding(holding) {}

    EventStream<Event> stream(const Request& request) override {
        {
            std::unique_lock lock(m_mutex);
            m_askedOn = std::this_thread::get_id();
            m_changed.notify_all();
            // Bounded, so that a start that waits on the GUI thread fails the test rather than hang it.
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !m_holding; });
        }
        auto made = m_real->stream(request);
        {
            const std::lock_guard lock(m_mutex);
            m_made = true;
        }
        m_changed.notify_all();
        return made;
    }

    void cancel() override {
        if (turnStopped) m_turnStoppedFirst = turnStopped();
        // No session of the real runner yet: its cancel finds nothing to stop.
        m_real->cancel();
        std::unique_lock lock(m_mutex);
        if (!m_holding) return;
        m_holding = false;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_made; });
    }

    /// Asked on the GUI thread when the runner is cancelled: whether the agent's turn was stopped already.
    std::function<bool()> turnStopped;
    /// What it answered at the last cancel.
    std::optional<bool> turnStoppedFirst() const { return m_turnStoppedFirst; }

    /// The thread the stream was asked for on, once it was.
    std::optional<std::thread::id> askedOn() const {
        const std::lock_guard lock(m_mutex);
        return m_askedOn;
    }

private:
    std::shared_ptr<Streaming> m_real;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_made = false;
    std::optional<std::thread::id> m_askedOn;
    std::optional<bool> m_turnStoppedFirst;
};

using StartingCodexRunner =
    StartingRunner<CodexPersistentSessionStreaming, CodexPersistentSessionRequest, CodexAppServerEvent>;
using StartingClaudeRunner =
    StartingRunner<ClaudeCodeSessionStreaming, ClaudeCodeSessionRequest, ClaudeCodeSessionEvent>;

class PersistentAgentStartTests : public ::testing::Test {
protected:
    /// The hub, whose persistent Codex agents run on runners that hold their start when `holding`.
    void start(bool holding) {
        live.hub = live.world.bootstrap([this, holding](WorkbenchServiceArguments& arguments) {
            arguments.externalSessionRunnerFactory = [this, holding, path = arguments.codexAdapter.codexPath()] {
                auto runner =
                    std::make_shared<StartingCodexRunner>(std::make_shared<CodexAppServerRunner>(path), holding);
                runners.push_back(runner);
                return runner;
            };
            arguments.externalClaudeSessionRunnerFactory = [this, adapter = arguments.claudeCodeAdapter] {
                auto runner =
                    std::make_shared<StartingClaudeRunner>(std::make_shared<ClaudeCodeSessionRunner>(adapter), false);
                claudeRunners.push_back(runner);
                return runner;
            };
        });
        ASSERT_TRUE(test::HubWorld::settle(*live.hub));
        live.readyForTurn();
    }
    AgentSessionController& agents() { return live.hub->agents(); }
    const ExternalAgentSession& session() const { return live.hub->state().externalAgentSessions.front(); }

    /// Starts an agent in the project and waits until its runner was asked for the stream.
    Uuid startAgent() {
        const auto sessionID = agents().startExternalAgentSession(
            live.project, AgentRole::implementer, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_TRUE(sessionID.has_value()) << live.hub->state().statusMessage;
        EXPECT_TRUE(agents().isExternalSessionRunning(*sessionID)) << "running from its start";
        EXPECT_TRUE(test::processEventsUntil([&] { return !runners.empty() && runners.back()->askedOn(); }));
        return *sessionID;
    }
    /// Whether nothing the fake agent started is left running, once it had the time to end.
    bool nothingLeftRunning() {
        const auto entry = "FAKE_CODEX_LOG=" + live.world.agentLogPath().string();
        return test::processEventsUntil([&] { return test::processesWithEnvironmentEntry(entry).empty(); });
    }

    LiveTurnWorld live{"starting"};
    std::vector<std::shared_ptr<StartingCodexRunner>> runners;
    std::vector<std::shared_ptr<StartingClaudeRunner>> claudeRunners;
};

TEST_F(PersistentAgentStartTests, EachAgentsProgramIsStartedOnItsTurnsWorker) {
    start(false);
    startAgent();
    EXPECT_NE(runners.back()->askedOn(), std::this_thread::get_id())
        << "Codex's stream was asked for on the GUI thread";
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    EXPECT_EQ(session().status(), CodexAppServerTranscriptStatus::completed);

    live.bindImplementerToClaudeCode();
    const auto claude = agents().startExternalAgentSession(live.project, AgentRole::implementer, std::nullopt,
                                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(claude.has_value()) << live.hub->state().statusMessage;
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    ASSERT_EQ(claudeRunners.size(), 1u);
    EXPECT_NE(claudeRunners.back()->askedOn(), std::this_thread::get_id())
        << "Claude Code's stream was asked for on the GUI thread";
    EXPECT_EQ(session().status(), CodexAppServerTranscriptStatus::completed);
}

// The cancel stops the turn before it cancels the runner: the stream made just after the runner's cancel is
// abandoned by the turn, which ends the agent's program.
TEST_F(PersistentAgentStartTests, ACancelWhileTheAgentsProgramStartsEndsIt) {
    const auto seconds = std::to_string(3'200'000 + ::getpid() % 100'000);
    live.useCodexScript(Json::array({{{"grandchild", std::stoi(seconds)}}, {{"sleep", 600}}}));
    start(true);
    const auto sessionID = startAgent();
    runners.back()->turnStopped = [this, sessionID] {
        const auto& tasks = agents().externalSessionTasks;
        const auto found = tasks.find(sessionID);
        return found == tasks.end() || found->second.stop_requested();
    };
    agents().cancelExternalAgentSession(sessionID);
    EXPECT_EQ(runners.back()->turnStoppedFirst(), true) << "the runner was cancelled before the turn was stopped";
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }))
        << "the agent's program went on after the cancel";
    EXPECT_EQ(session().status(), CodexAppServerTranscriptStatus::cancelled);
    EXPECT_TRUE(nothingLeftRunning());
    EXPECT_TRUE(test::processesRunning({"sleep", seconds}).empty());
}

TEST_F(PersistentAgentStartTests, TheWindowsCloseWhileTheAgentsProgramStartsEndsIt) {
    live.useCodexScript(Json::array({{{"sleep", 600}}}));
    start(true);
    startAgent();
    live.hub->close();
    EXPECT_EQ(live.hub->tasks().workerCount(), 0u);
    EXPECT_TRUE(nothingLeftRunning());
}

}  // namespace
}  // namespace tolvarine
