// A hub ready for a live agent turn: a project repository, the capability research made and approved for
// its prompt, a context manifest bound to the project's policy, sandbox and tool catalog, and the fake
// agents of tests/support playing what the test chooses (a script of the fake app-server, a recorded
// Claude Code turn with behaviours).
#pragma once

#include "HubWorld.hpp"
#include "LiveTurnFixtures.hpp"

#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"
#include "models/UserModelEndpoint.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine::test {

class LiveTurnWorld {
public:
    explicit LiveTurnWorld(const std::string& name = "live") {
        project = world.makeRepository(name);
        world.environment.currentDirectory = project;
        useCodexScript(codexTurn({}));
        useClaude("plain-text");
    }
    ~LiveTurnWorld() {
        if (hub) {
            hub->close();
            HubWorld::settle(*hub);
        }
        world.runner->letGoAll();
    }

    HubWorld world;
    std::string project;
    std::unique_ptr<WorkbenchViewModel> hub;

    /// What the fake app-server read from the hub's runner, one line each.
    std::filesystem::path codexRecord() const { return world.directory.path() / "codex-record.jsonl"; }

    /// The fake app-server plays `steps` from now on.
    void useCodexScript(const Json& steps) const {
        const auto script = world.directory.write("codex-script.json", json::dump(steps));
        world.directory.writeExecutable(
            "bin/codex", "#!/bin/sh\nexport FAKE_CODEX_LOG='" + world.agentLogPath().string() + "'\nexec '" +
                             test::supportDirectory() + "/fake-codex-app-server' --script '" + script.string() +
                             "' --record '" + codexRecord().string() + "' \"$@\"\n");
    }

    /// The fake Claude Code plays the recorded turn `fixture` with the behaviour words from now on.
    void useClaude(const std::string& fixture, const std::string& behaviour = {},
                   const std::map<std::string, std::string>& extra = {}) const {
        std::string script = "#!/bin/sh\nexport FAKE_CLAUDE_LOG='" + world.agentLogPath().string() + "'\n";
        script += "export FAKE_CLAUDE_FIXTURE='" + fixture + "'\n";
        script += "export FAKE_CLAUDE_BEHAVIOUR='" + behaviour + "'\n";
        for (const auto& [name, value] : extra) script += "export " + name + "='" + value + "'\n";
        script += "exec '" + test::supportDirectory() + "/fake-claude' \"$@\"\n";
        world.directory.writeExecutable("bin/claude", script);
    }

    /// Starts the hub, with `adjust` changing its platform first.
    void start(const std::function<void(WorkbenchPlatform&)>& adjust = {}) {
        auto platform = world.platform();
        if (adjust) adjust(platform);
        // A relaunch starts after the last hub closed and its queued writes were made, as a new process would.
        hub.reset();
        hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
        HubWorld::settle(*hub);
    }

    /// The research made and approved for the prompt in the project, and a fresh context manifest.
    void readyForTurn() { prepareLiveTurn(*hub, project); }

    /// The implementer bound to a registered Claude Code model (`model`; empty: the runtime's default).
    void bindImplementerToClaudeCode(const std::string& model = "claude-opus") {
        const auto endpoint = UserModelEndpoint::make({.id = Uuid::random(),
                                                       .provider = ModelProvider::anthropicClaude,
                                                       .displayName = "Claude Code " + model,
                                                       .modelID = model,
                                                       .executionBackend = ModelExecutionBackend::claudeCode,
                                                       .credentialReference = SecretReference::none()});
        hub->set<WorkbenchField::customModels>({endpoint});
        hub->set<WorkbenchField::roleModelBindings>(
            {RoleModelBinding::make(Uuid::random(), AgentRole::implementer, endpoint.targetID(), hub->now())});
        hub->pipeline().refreshModelRoutes();
        HubWorld::settle(*hub);
    }

    /// A registered compatible endpoint at `url` (no credential), routed: a persistent agent given its target
    /// runs its turns there.
    UserModelEndpoint registerCompatibleEndpoint(const std::string& url) {
        const auto endpoint = UserModelEndpoint::make({.id = Uuid::random(),
                                                       .provider = ModelProvider::openRouterCompatible,
                                                       .displayName = "Loopback",
                                                       .modelID = "local-model",
                                                       .executionBackend = ModelExecutionBackend::openAICompatible,
                                                       .chatCompletionsURL = url,
                                                       .credentialReference = SecretReference::none()});
        hub->set<WorkbenchField::customModels>({endpoint});
        hub->pipeline().refreshModelRoutes();
        HubWorld::settle(*hub);
        return endpoint;
    }

    /// Every byte of the project's database and its journal files, once the writer caught up.
    std::string databaseBytes() {
        drain();
        std::string bytes;
        const auto path = hub->storeWriter()->path();
        for (const auto& file : {path, path + "-wal", path + "-journal"}) {
            std::ifstream in(file, std::ios::binary);
            bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return bytes;
    }

    /// Waits until the live turn that runs has ended and every write it queued was made and answered.
    bool awaitTurnEnd() {
        const bool ended = processEventsUntil(
            [&] {
                const auto& agents = hub->agents();
                return !hub->state().isAppServerRunning && !hub->state().isClaudeCodeRunning && !agents.appServerTask &&
                       !agents.claudeCodeSessionTask;
            },
            std::chrono::seconds(60));
        drain();
        return ended;
    }

    /// Lets the store writer make what was queued, and its answers reach the hub.
    void drain() {
        HubWorld::settle(*hub);
        for (int round = 0; round < 3 && hub->storeWriter() != nullptr; ++round) {
            hub->storeWriter()->flush();
            processPendingEvents();
        }
    }

    std::unique_ptr<LocalSQLiteStore> store() const {
        return std::make_unique<LocalSQLiteStore>(hub->storeWriter()->path());
    }

    /// The hub's records of the current run and live transcript (`claude`: Claude Code's), normalised.
    FoldRecords records(bool claude) const { return foldRecords(hub->state(), claude); }

    /// The names of the current run's events, in order.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : hub->state().executionEvents) names.push_back(event.name);
        return names;
    }
};

/// A test on a hub made ready for an agent turn, started afresh for each test.
class LiveTurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        live.start();
        live.readyForTurn();
    }

    WorkbenchViewModel& hub() { return *live.hub; }
    AgentSessionController& agents() { return live.hub->agents(); }

    LiveTurnWorld live;
};

}  // namespace tolvarine::test
