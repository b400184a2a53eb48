// Builds the workflow engine of a test: the real process runner (recording its calls), the fake Codex and
// Claude Code programs run through small wrapper scripts that give them their environment, a Codex home
// of the test's own, and the state store's opener for the index database.
#pragma once

#include "FakeProgram.hpp"
#include "TemporaryDirectory.hpp"
#include "WorkflowTestSupport.hpp"

#include "claude/ClaudeCodeExecutableResolver.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "foundation/Dates.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "workflow/LocalWorkflowEngine.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine::test {

struct EngineSetup {
    TemporaryDirectory data;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    std::filesystem::path codexHome = data.path() / "codex-home";
    std::string codexPath = test::supportDirectory() + "/fake-codex-cli";
    std::string claudePath = test::supportDirectory() + "/fake-claude";
    LocalWorkflowEngine::Timeouts timeouts;

    /// The fake Codex program with these variables (FAKE_CODEX_BEHAVIOUR, FAKE_CODEX_MESSAGE ...); its
    /// calls are logged to `codexLog()`.
    EngineSetup& codex(std::map<std::string, std::string> environment) {
        environment["FAKE_CODEX_LOG"] = codexLog().string();
        codexPath = wrappedFakeProgram(data, "bin/codex", "fake-codex-cli", environment).string();
        return *this;
    }
    /// The fake Claude Code program with these variables; its last call is recorded in `claudeRecord()`.
    EngineSetup& claude(std::map<std::string, std::string> environment) {
        environment["FAKE_CLAUDE_RECORD"] = claudeRecord().string();
        claudePath = wrappedFakeProgram(data, "bin/claude", "fake-claude", environment).string();
        return *this;
    }

    std::filesystem::path codexLog() const { return data.path() / "codex.log"; }
    std::filesystem::path claudeRecord() const { return data.path() / "claude.json"; }
    std::string database() const { return (data.path() / "state" / "tolvarine.sqlite").string(); }

    LocalWorkflowEngine engine() const {
        static const SystemClock clock;
        const CodexExecutableResolver noCodexLookup({}, std::vector<std::string>{});
        return LocalWorkflowEngine(
            runner, DelegatedCodexAdapter(codexPath, codexHome, runner, noCodexLookup, clock),
            ClaudeCodeAdapter(claudePath, runner, ClaudeCodeExecutableResolver({}, std::vector<std::string>{})),
            DocsGovernanceChecker(), HarnessAdapter{}, SecretRedactor(), ContextRanker(),
            MemorySessionRetriever::forCodexHome(codexHome), LocalSQLiteStore::ragIndexStoreOpener(), nullptr,
            timeouts);
    }
};

}  // namespace tolvarine::test
