// What the live-turn tests and benchmark share: the scripts of the fake app-server (a handshake and a turn
// of the test's own lines), a hub made ready for a turn, and the records two folds of one stream are
// compared by, with everything a run makes afresh (ids, the prompt's and sandbox's fingerprints, Claude
// Code's session ids) put aside.
#pragma once

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "context/ContextManifest.hpp"
#include "foundation/Json.hpp"
#include "governance/ExecutionToolCatalog.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchState.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <optional>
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

/// A piece of the agent's message, of the message item `item` when one is given (the real program names it).
inline Json codexDelta(const std::string& text, const std::optional<std::string>& item = std::nullopt) {
    Json params = {{"delta", text}};
    if (item) params["itemId"] = *item;
    return {{"send", {{"method", "item/agentMessage/delta"}, {"params", params}}}};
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

/// The capability research made and approved for the hub's prompt in `project`, and a fresh context manifest
/// bound to the project's policy, sandbox and tool catalog: what a live turn needs before it starts.
inline void prepareLiveTurn(WorkbenchViewModel& hub, const std::string& project) {
    const auto& state = hub.state();
    const auto now = hub.now();
    hub.set<WorkbenchField::taskCapabilityPreflight>(TaskCapabilityPreflight(
        Uuid::random(), TaskCapabilityPreflight::resolvedProjectPath(project),
        TaskCapabilityPreflight::fingerprint(state.taskPrompt, project), {}, LocalCapabilityScanStatus::complete, 1, 1,
        CapabilityPreflightOnlineStatus::succeeded, "ok", RedactionStatus::clean, now));
    hub.pipeline().approveTaskCapabilityPreflight();
    const auto policyHash = state.projectPolicy.policyHash;
    auto pack = state.contextPack;
    pack.retrievalStatus = RAGRetrievalStatus::complete;
    pack.manifest = ContextManifest::make(
        Uuid::random(), state.taskRun.id, ContextBudgetPlan{}, {}, std::string(64, 'q'), std::string(64, 'i'),
        policyHash, ExecutionToolCatalog::codexV1Fingerprint(),
        SandboxProfileResolver().resolve(state.taskRun.taskType, project, policyHash).fingerprint(),
        ContextManifestState::assembled, now);
    hub.set<WorkbenchField::contextPack>(std::move(pack));
}

/// One event as text, with the run's own ids and fingerprints named by their role.
inline std::string normalisedEvent(const WorkbenchState& state, const ExecutionEvent& event) {
    const auto& run = state.executionRun;
    auto fingerprint = event.fingerprint;
    if (run && fingerprint == run->envelope.promptFingerprint) fingerprint = "prompt";
    if (run && fingerprint == run->envelope.sandboxFingerprint) fingerprint = "sandbox";
    auto encoded = json::encode(event);
    for (const auto* key : {"id", "runID", "attemptID"}) encoded.erase(key);
    encoded["fingerprint"] = fingerprint;
    return json::dump(encoded);
}

/// The records of the state's current run and live transcript (`claude`: Claude Code's), normalised.
inline FoldRecords foldRecords(const WorkbenchState& state, bool claude) {
    FoldRecords records;
    for (const auto& event : state.executionEvents) records.events.push_back(normalisedEvent(state, event));
    if (state.executionRun) {
        auto run = json::encode(*state.executionRun);
        run.erase("envelope");
        records.run = json::dump(run);
    }
    if (state.runEvaluation) {
        auto evaluation = json::encode(*state.runEvaluation);
        for (const auto* key : {"id", "runID"}) evaluation.erase(key);
        for (auto& assertion : evaluation["assertions"]) assertion.erase("evidenceEventIDs");
        records.evaluation = json::dump(evaluation);
    }
    Json transcript = claude ? json::encode(state.claudeCodeTranscript) : json::encode(state.appServerTranscript);
    if (transcript.is_object()) {
        // Each run's own: Claude Code's session ids are made for the run.
        for (const auto* key : {"id", "taskID", "projectPath", "sessionID", "confirmedSessionID"})
            transcript.erase(key);
        for (auto& entry : transcript["entries"]) entry.erase("id");
    }
    records.transcript = json::dump(transcript);
    return records;
}

}  // namespace tolvarine::test
