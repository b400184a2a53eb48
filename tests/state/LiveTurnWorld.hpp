// A hub ready for a live agent turn: a project repository, the capability research made and approved for
// its prompt, a context manifest bound to the project's policy, sandbox and tool catalog, and the fake
// agents of tests/support playing what the test chooses (a script of the fake app-server, a recorded
// Claude Code turn with behaviours). Also what comparing two folds of one stream needs: the records with
// everything a run makes afresh (ids, the prompt's and sandbox's fingerprints) put aside.
#pragma once

#include "HubWorld.hpp"

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "context/ContextManifest.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"
#include "governance/ExecutionToolCatalog.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "models/UserModelEndpoint.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tolvarine::test {

/// The lines of the fake app-server's script: the handshake and a turn "turn-1" on thread "thread-1",
/// `body`, then (unless `end` is null) the turn's end.
inline Json codexTurn(const std::vector<Json>& body, const Json& end = Json{{"status", "completed"}}) {
    Json steps = Json::array({
        {{"await", "initialize"}},
        {{"send", {{"id", 1}, {"result", {{"userAgent", "fake"}}}}}},
        {{"await", "thread/start"}},
        {{"send", {{"id", 2}, {"result", {{"thread", {{"id", "thread-1"}}}}}}}},
        {{"await", "turn/start"}},
        {{"send", {{"id", 3}, {"result", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}}}}},
        {{"send", {{"method", "turn/started"}, {"params", {{"turn", {{"id", "turn-1"}}}}}}}},
    });
    for (const auto& step : body) steps.push_back(step);
    if (!end.is_null()) {
        Json turn = end;
        turn["id"] = "turn-1";
        steps.push_back({{"send", {{"method", "turn/completed"}, {"params", {{"turn", turn}}}}}});
    }
    return steps;
}

inline Json codexDelta(const std::string& text) {
    return {{"send", {{"method", "item/agentMessage/delta"}, {"params", {{"delta", text}}}}}};
}

/// An item of `type` starting, or completing with `status` (and a result when given).
inline Json codexItem(const std::string& id, const std::string& type, const std::optional<std::string>& status = {},
                      const Json& extra = Json::object()) {
    Json item = {{"type", type}, {"id", id}, {"command", "ls -la " + id}};
    for (const auto& [key, value] : extra.items()) item[key] = value;
    if (status) item["status"] = *status;
    return {{"send", {{"method", status ? "item/completed" : "item/started"}, {"params", {{"item", item}}}}}};
}

inline Json codexUsage(int input, int cached, int output) {
    const Json total = {{"inputTokens", input}, {"cachedInputTokens", cached}, {"outputTokens", output}};
    const Json params = {{"turnId", "turn-1"}, {"tokenUsage", {{"total", total}}}};
    return {{"send", {{"method", "thread/tokenUsage/updated"}, {"params", params}}}};
}

/// Normalised forms of what two runs of one stream make, with what each run makes afresh left out.
struct FoldRecords {
    std::vector<std::string> events;
    std::string run;
    std::string transcript;
    std::string evaluation;

    friend bool operator==(const FoldRecords&, const FoldRecords&) = default;
};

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
            "bin/codex", "#!/bin/sh\nexport FAKE_CODEX_LOG='" + world.agentLogPath().string() +
                             "'\nexec '" TOLVARINE_TEST_SUPPORT_DIR "/fake-codex-app-server' --script '" +
                             script.string() + "' --record '" + codexRecord().string() + "' \"$@\"\n");
    }

    /// The fake Claude Code plays the recorded turn `fixture` with the behaviour words from now on.
    void useClaude(const std::string& fixture, const std::string& behaviour = {},
                   const std::map<std::string, std::string>& extra = {}) const {
        std::string script = "#!/bin/sh\nexport FAKE_CLAUDE_LOG='" + world.agentLogPath().string() + "'\n";
        script += "export FAKE_CLAUDE_FIXTURE='" + fixture + "'\n";
        script += "export FAKE_CLAUDE_BEHAVIOUR='" + behaviour + "'\n";
        for (const auto& [name, value] : extra) script += "export " + name + "='" + value + "'\n";
        script += "exec '" TOLVARINE_TEST_SUPPORT_DIR "/fake-claude' \"$@\"\n";
        world.directory.writeExecutable("bin/claude", script);
    }

    /// Starts the hub, with `adjust` changing its platform first.
    void start(const std::function<void(WorkbenchPlatform&)>& adjust = {}) {
        auto platform = world.platform();
        if (adjust) adjust(platform);
        hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
        HubWorld::settle(*hub);
    }

    /// The research made and approved for the prompt in the project, and a fresh context manifest.
    void readyForTurn() {
        const auto& state = hub->state();
        const auto now = hub->now();
        hub->set<WorkbenchField::taskCapabilityPreflight>(TaskCapabilityPreflight(
            Uuid::random(), TaskCapabilityPreflight::resolvedProjectPath(project),
            TaskCapabilityPreflight::fingerprint(state.taskPrompt, project), {}, LocalCapabilityScanStatus::complete, 1,
            1, CapabilityPreflightOnlineStatus::succeeded, "ok", RedactionStatus::clean, now));
        hub->pipeline().approveTaskCapabilityPreflight();
        const auto policyHash = state.projectPolicy.policyHash;
        auto pack = state.contextPack;
        pack.retrievalStatus = RAGRetrievalStatus::complete;
        pack.manifest = ContextManifest::make(
            Uuid::random(), state.taskRun.id, ContextBudgetPlan{}, {}, std::string(64, 'q'), std::string(64, 'i'),
            policyHash, ExecutionToolCatalog::codexV1Fingerprint(),
            SandboxProfileResolver().resolve(state.taskRun.taskType, project, policyHash).fingerprint(),
            ContextManifestState::assembled, now);
        hub->set<WorkbenchField::contextPack>(std::move(pack));
    }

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
    FoldRecords records(bool claude) const {
        const auto& state = hub->state();
        FoldRecords records;
        for (const auto& event : state.executionEvents) records.events.push_back(normalised(event));
        if (state.executionRun) {
            auto run = json::encode(*state.executionRun);
            run.erase("envelope");
            records.run = json::dump(run);
        }
        if (state.runEvaluation) {
            auto evaluation = json::encode(*state.runEvaluation);
            for (const auto* key : {"id", "runID", "taskID"}) evaluation.erase(key);
            for (auto& assertion : evaluation["assertions"]) assertion.erase("evidenceEventIDs");
            records.evaluation = json::dump(evaluation);
        }
        Json transcript = claude ? json::encode(state.claudeCodeTranscript) : json::encode(state.appServerTranscript);
        if (transcript.is_object()) {
            // Each run's own: Claude Code's session ids are made for the run.
            for (const auto* key : {"id", "taskID", "projectPath", "sessionID", "confirmedSessionID"}) {
                transcript.erase(key);
            }
            for (auto& entry : transcript["entries"]) entry.erase("id");
        }
        records.transcript = json::dump(transcript);
        return records;
    }

    /// One event as text, with the run's own ids and fingerprints named by their role.
    std::string normalised(const ExecutionEvent& event) const {
        const auto& run = hub->state().executionRun;
        auto fingerprint = event.fingerprint;
        if (run && fingerprint == run->envelope.promptFingerprint) fingerprint = "prompt";
        if (run && fingerprint == run->envelope.sandboxFingerprint) fingerprint = "sandbox";
        auto encoded = json::encode(event);
        for (const auto* key : {"id", "runID", "attemptID"}) encoded.erase(key);
        encoded["fingerprint"] = fingerprint;
        return json::dump(encoded);
    }

    /// The names of the current run's events, in order.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : hub->state().executionEvents) names.push_back(event.name);
        return names;
    }
};

}  // namespace tolvarine::test
