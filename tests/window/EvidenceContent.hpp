// Content for the panels of what the workbench gathered and checked, as a worked task leaves them: retrieval
// diagnostics over the context pack, the assembled prompt, verification and harness runs with their command
// output, documentation issues, the capability manifests of both agents, and the cloud access settings with a
// sync row. The rendering tests draw the panels with it.
#pragma once

#include "StoreFixtures.hpp"

#include "claude/ClaudeCodeManifest.hpp"
#include "codex/CapabilityManifest.hpp"
#include "context/RAGQueryPlanSummary.hpp"
#include "context/RAGRetrievalDiagnostics.hpp"
#include "context/RAGSourceLocation.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "sync/SyncRecord.hpp"
#include "workflow/CommandEvidence.hpp"
#include "workflow/DocsGovernanceIssue.hpp"
#include "workflow/HarnessExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

inline CommandEvidence ranCommand(std::string line, std::optional<std::int32_t> exitCode, std::string summary) {
    CommandEvidence evidence;
    evidence.id = Uuid::random();
    evidence.command = std::move(line);
    evidence.exitCode = exitCode;
    evidence.summary = std::move(summary);
    evidence.ranAt = fixtureTime;
    return evidence;
}

/// Call after `fillPanelContent`, whose context pack it completes.
inline void fillEvidencePanels(WorkbenchViewModel& hub) {
    using namespace std::chrono_literals;
    const auto& state = hub.state();
    auto pack = state.contextPack;
    pack.retrievalDiagnostics = RAGRetrievalDiagnostics::make(
        RAGRetrievalStatus::complete, 412, 9, 37, static_cast<std::int64_t>(pack.evidence.size()), 12000, 4180,
        std::string(64, 'c'), {}, {{"fullText", 21}, {"path", 9}, {"symbol", 7}});
    pack.queryPlanSummary = RAGQueryPlanSummary{"9f3c2a7e51b04d88a1c2", 6, 2, 3, 1, 1, 0, false};
    const std::int64_t starts[] = {12, 1, 40, 3};
    for (std::size_t index = 0; index < pack.evidence.size() && index < 4; ++index) {
        auto& evidence = pack.evidence[index];
        evidence.sourceLocation =
            RAGSourceLocation::make(evidence.title, starts[index], starts[index] + 18, std::string(64, 'e'));
        evidence.excerpt = index == 1
                               ? std::string()
                               : "export async function retry(upload: Upload, attempts = 3) {\n"
                                 "  for (let attempt = 0; attempt < attempts; attempt++) {\n"
                                 "    try { return await upload.send(); } catch (error) { await delay(attempt); }";
    }
    hub.set<WorkbenchField::contextPack>(pack);

    auto assembly = makePromptAssembly(
        "Fix the upload retry in src/retry.ts so that a failed chunk is retried with a growing delay", state.taskRun,
        pack);
    hub.set<WorkbenchField::promptAssembly>(assembly);

    auto verification = state.verificationReport;
    verification.commands = {
        ranCommand("git status --short --branch", 0, "## feature/retry...origin/feature/retry\n M src/retry.ts"),
        ranCommand("npm test -- --runInBand tests/retry.test.ts", 1,
                   "FAIL tests/retry.test.ts\n  retry › waits longer after every failed attempt\n"
                   "    Expected: 400\n    Received: 100\n\nTests: 1 failed, 47 passed, 48 total"),
        ranCommand("npm run lint", std::nullopt, "")};
    verification.docsStatus = "2 issue(s)";
    verification.residualRisks = {"cloud sync is unavailable",
                                  "The retry delay is not bounded when the server keeps answering 503"};
    hub.set<WorkbenchField::verificationReport>(verification);

    HarnessExecutionReport harness;
    harness.id = Uuid::random();
    harness.taskID = state.taskRun.id;
    harness.manifest.skillPath =
        state.selectedProjectPath + "/.agents/skills/upload-retry-with-a-growing-delay/SKILL.md";
    harness.commands = {ranCommand("sh scripts/task-contract.sh", 0, "contract ok: 3 attempts, delay 100 · 2^n ms"),
                        ranCommand("sh scripts/verify.sh", 2,
                                   "verify: tests/retry.test.ts failed\nverify: see the npm test output above\n"
                                   "verify: 1 of 4 checks failed")};
    harness.skippedChecks = {"Review card script not found"};
    harness.createdAt = fixtureTime + 5s;
    hub.set<WorkbenchField::harnessReport>(harness);

    hub.set<WorkbenchField::docsIssues>({{"docs/CHANGELOG.md", "Required governed documentation file is missing"},
                                         {"docs/uploads/a-rather-long-folder-name/retry-with-a-growing-delay.md",
                                          "The page names a delay of 100 ms; the code now waits 100, 200 and 400 ms"}});

    CapabilityManifest codex;
    codex.codexVersion = "codex-cli 0.50.0";
    codex.appServerAvailable = true;
    codex.appServerSchemaGenerated = true;
    codex.features = {{"unified_exec", "stable", true, {}}, {"web_search", "beta", false, {}}};
    codex.localStateSurfaces = {"~/.codex/config.toml", "~/.codex/sessions", "~/.codex/auth.json"};
    hub.set<WorkbenchField::manifest>(codex);
    ClaudeCodeManifest claude;
    claude.version = "2.0.14 (Claude Code)";
    claude.authenticationStatus = ClaudeCodeAuthenticationStatus::authenticated;
    claude.printModeAvailable = true;
    claude.resumeAvailable = true;
    hub.set<WorkbenchField::claudeCodeManifest>(claude);

    hub.set<WorkbenchField::syncBaseURL>("https://sync.tolvarine.example/workers/task-snapshots");
    hub.set<WorkbenchField::syncProjectID>("uploader-retry");
    auto record = SyncRecord::initial(state.taskRun.id);
    record.status = SyncStatus::blocked;
    record.destination = "https://sync.tolvarine.example/workers/task-snapshots";
    record.lastAttemptAt = fixtureTime + 10s;
    record.notes = "Cloud sync blocked by remote status 409.";
    hub.set<WorkbenchField::syncRecords>({record});
}

}  // namespace tolvarine::test
