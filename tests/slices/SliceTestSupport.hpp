// Builds the slice executor of a test over the real process runner (recording its calls), the fake Codex
// and Claude Code programs behind wrapper scripts that give them a test's environment, a compatible
// client over the libcurl transport, and small makers of slices, plans, planned tasks and bindings.
#pragma once

#include "FakeProgram.hpp"
#include "RecordingProcessRunner.hpp"
#include "TemporaryDirectory.hpp"

#include "claude/ClaudeCodeExecutableResolver.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "foundation/Dates.hpp"
#include "foundation/EnvironmentSecretResolver.hpp"
#include "models/CurlOpenAICompatibleTransport.hpp"
#include "slices/SliceRunExecutor.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine::test {

struct SliceSetup {
    TemporaryDirectory data;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    std::string codexPath = test::supportDirectory() + "/fake-codex-cli";
    std::string claudePath = test::supportDirectory() + "/fake-claude";

    SliceSetup() {
        std::filesystem::create_directories(rendezvous());
        std::filesystem::create_directories(running());
    }

    /// The fake Codex program with these variables added to the ones every setup gives it (a call log,
    /// a rendezvous folder, a file of process ids, a folder of running runs and its log).
    SliceSetup& codex(std::map<std::string, std::string> environment = {}) {
        environment["FAKE_CODEX_LOG"] = (data.path() / "codex.log").string();
        environment["FAKE_CODEX_RENDEZVOUS"] = rendezvous().string();
        environment["FAKE_CODEX_PIDS"] = pids().string();
        environment["FAKE_CODEX_RUNNING"] = running().string();
        environment["FAKE_CODEX_RUNNING_LOG"] = (data.path() / "running.log").string();
        codexPath = wrappedFakeProgram(data, "bin/codex", "fake-codex-cli", environment).string();
        return *this;
    }
    /// The fake Claude Code program with these variables; its last call is recorded in `claudeRecord()`
    /// and its process ids go to `pids()`.
    SliceSetup& claude(std::map<std::string, std::string> environment = {}) {
        environment["FAKE_CLAUDE_RECORD"] = claudeRecord().string();
        environment["FAKE_CLAUDE_PIDS"] = pids().string();
        claudePath = wrappedFakeProgram(data, "bin/claude", "fake-claude", environment).string();
        return *this;
    }

    std::filesystem::path rendezvous() const { return data.path() / "rendezvous"; }
    std::filesystem::path running() const { return data.path() / "running"; }
    std::filesystem::path pids() const { return data.path() / "pids"; }
    std::filesystem::path claudeRecord() const { return data.path() / "claude.json"; }
    std::filesystem::path codexLog() const { return data.path() / "codex.log"; }

    /// The numbers of runs that were running as each Codex run started.
    std::vector<int> runningCounts() const {
        std::vector<int> counts;
        const auto log = data.path() / "running.log";
        if (!std::filesystem::exists(log)) return counts;
        const auto text = readFile(log);
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            counts.push_back(std::stoi(text.substr(start, end - start)));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return counts;
    }

    SliceRunExecutor executor() const {
        static const SystemClock clock;
        const CodexExecutableResolver noCodexLookup({}, std::vector<std::string>{});
        OpenAICompatibleClient client{std::make_shared<CurlOpenAICompatibleTransport>(),
                                      std::make_shared<EnvironmentSecretResolver>(
                                          std::map<std::string, std::string>{{"SLICE_TEST_KEY", "sk-slice-test"}})};
        return SliceRunExecutor(
            runner, DelegatedCodexAdapter(codexPath, data.path() / "codex-home", runner, noCodexLookup, clock),
            ClaudeCodeAdapter(claudePath, runner, ClaudeCodeExecutableResolver({}, std::vector<std::string>{})),
            std::move(client), DocsGovernanceChecker(), MultiAgentCodingPlanner());
    }
};

inline CodingAgentSlice makeSlice(std::string title, CodingSliceKind kind, std::vector<std::string> dependsOn = {},
                                  std::string prompt = "Do the work.") {
    CodingAgentSlice slice;
    slice.id = Uuid::random();
    slice.title = std::move(title);
    slice.role = AgentRole::implementer;
    slice.kind = kind;
    slice.prompt = std::move(prompt);
    slice.dependsOn = std::move(dependsOn);
    return slice;
}

inline MultiAgentCodingPlan makePlan(std::vector<CodingAgentSlice> slices, std::int64_t maxParallelism = 4) {
    MultiAgentCodingPlan plan;
    plan.id = Uuid::random();
    plan.taskID = Uuid::random();
    plan.strategy = "contract-first parallel coding plan";
    plan.maxParallelism = maxParallelism;
    plan.slices = std::move(slices);
    plan.createdAt = currentDate();
    return plan;
}

inline PlannedTask plannedTaskOf(const CodingAgentSlice& slice, PlannedTaskKind kind,
                                 AgentRole owner = AgentRole::reviewer) {
    PlannedTask task;
    task.id = slice.id;
    task.title = slice.title;
    task.objective = slice.prompt;
    task.kind = kind;
    task.owner = owner;
    return task;
}

inline ResolvedModelBinding readyBinding(ModelExecutionBackend backend, std::string modelID,
                                         std::optional<std::string> chatCompletionsURL = std::nullopt) {
    ModelTarget target;
    target.id = "test-target";
    target.backend = backend;
    target.modelID = std::move(modelID);
    target.chatCompletionsURL = std::move(chatCompletionsURL);
    if (target.chatCompletionsURL) target.credentialReference = SecretReference::environment("SLICE_TEST_KEY");
    return ResolvedModelBinding::make(AgentRole::reviewer, ModelBindingSource::automatic, ModelBindingState::ready,
                                      ModelTarget::make(target));
}

inline SliceExecutionOptions allOn(double timeoutSeconds = 60) {
    return SliceExecutionOptions{true, true, timeoutSeconds};
}

}  // namespace tolvarine::test
