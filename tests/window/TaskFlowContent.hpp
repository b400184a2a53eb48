// Content for the task-flow panels of a rendered window, as a worked task leaves them: a prompt and its
// research with candidates, failed slices in the attention queue, and live transcripts of both agents with
// long lines, so that the layout check sees the panels full.
#pragma once

#include "HubWorld.hpp"

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "workflow/AgentWorkResult.hpp"

#include <string>
#include <vector>

namespace tolvarine::test {

// Sets five fields of the hub in turn, building each value locally and handing it over whole. The
// order matters at the start: the prompt goes in first, because the research record's fingerprint
// is then computed from the prompt and project path read back out of the hub's state. The task
// run's id and the selected project path also come from that state, so the hub must already hold
// the project and task the panels are to show. Entry times are all hubTestTime, while ids are
// drawn at random on each call, so a check can compare texts and times but not ids.
inline void fillTaskFlowPanels(WorkbenchViewModel& hub) {
    hub.set<WorkbenchField::taskPrompt>(
        "Fix the upload retry in src/retry.ts so that a failed chunk is retried "
        "with backoff and the progress bar never goes backwards");
    const auto& state = hub.state();
    std::vector<CapabilityCandidate> candidates{
        {"retry-backoff", "Adds exponential backoff to HTTP clients; requires a test of every retry path.",
         CapabilityCandidateKind::skill, CapabilityCandidateSource::project, "/skills/retry", 3},
        {"upload-inspector", "Shows chunked uploads and their retries as they happen.", CapabilityCandidateKind::plugin,
         CapabilityCandidateSource::claudeCode, "/plugins/upload", 2}};
    // The fingerprint takes the same prompt and path that the hub holds at this moment. Setting
    // another prompt or project afterwards would leave this record with the fingerprint of the old
    // pair.
    hub.set<WorkbenchField::taskCapabilityPreflight>(TaskCapabilityPreflight(
        Uuid::random(), TaskCapabilityPreflight::resolvedProjectPath(state.selectedProjectPath),
        TaskCapabilityPreflight::fingerprint(state.taskPrompt, state.selectedProjectPath), candidates,
        LocalCapabilityScanStatus::complete, 120, 24'000, CapabilityPreflightOnlineStatus::succeeded,
        "Official documentation reachable; the retry-backoff skill matches. No plugin needs installing.",
        RedactionStatus::clean, hubTestTime));

    std::vector<AgentWorkResult> results;
    // Counts from 1 because the index goes into the title: slices 1 and 2 fail and slice 3 is
    // skipped. The skipped slice's summary names the first two by title, so a change to the count
    // or the titles must be made there too.
    for (int index = 1; index <= 3; ++index) {
        AgentWorkResult result;
        result.id = Uuid::random();
        result.itemID = Uuid::random();
        result.state = index == 3 ? AgentWorkState::skipped : AgentWorkState::failed;
        result.sliceTitle = "Retry slice " + std::to_string(index);
        // What the command printed, and for the skipped slice the executor's own sentence.
        result.summary = index == 3 ? "Skipped because required slice evidence failed: Retry slice 1, Retry slice 2."
                                    : "npm test failed: 2 of 48 tests in tests/retry.test.ts expect the old delay "
                                      "of 100 ms";
        results.push_back(std::move(result));
    }
    hub.set<WorkbenchField::agentWorkResults>(std::move(results));

    auto codex = CodexAppServerTranscript::newSession(state.taskRun.id, hubTestTime);
    codex.status = CodexAppServerTranscriptStatus::completed;
    codex.threadID = "thr_7f3a9c2e41";
    codex.turnID = "turn_51b2";
    const std::vector<std::pair<CodexAppServerTranscriptEntryKind, std::string>> codexLines{
        {CodexAppServerTranscriptEntryKind::system, "Thread started in the selected project."},
        {CodexAppServerTranscriptEntryKind::plan, "1. Read src/retry.ts\n2. Add backoff\n3. Run npm test"},
        {CodexAppServerTranscriptEntryKind::command, "npm test -- tests/retry.test.ts"},
        {CodexAppServerTranscriptEntryKind::assistant,
         "The retry loop now waits 100, 200 and 400 ms between attempts; the progress bar keeps the highest "
         "value it reached, so it never goes backwards when a chunk is sent again."}};
    // The entries share one time, so only their place in the vector tells their order.
    for (const auto& [kind, text] : codexLines) {
        CodexAppServerTranscriptEntry entry;
        entry.id = Uuid::random();
        entry.kind = kind;
        entry.text = text;
        entry.createdAt = hubTestTime;
        codex.entries.push_back(std::move(entry));
    }
    hub.set<WorkbenchField::appServerTranscript>(std::move(codex));

    // Built field by field, so its id is set here, whereas the Codex transcript starts from
    // newSession with the task run's id.
    ClaudeCodeSessionTranscript claude;
    claude.id = Uuid::random();
    claude.projectPath = state.selectedProjectPath;
    claude.status = ClaudeCodeSessionStatus::completed;
    claude.sessionID = "5d0c3f8e-1b2a-4c6d-9e8f-0a1b2c3d4e5f";
    claude.runCount = 2;
    claude.totalCostUSD = 0.0421;
    // The temporary vector lives until the loop ends, so the references to kind and text stay
    // valid in each pass; both are copied into the entry.
    for (const auto& [kind, text] : std::vector<std::pair<ClaudeCodeSessionTranscriptEntryKind, std::string>>{
             {ClaudeCodeSessionTranscriptEntryKind::tool, "Edit src/retry.ts"},
             {ClaudeCodeSessionTranscriptEntryKind::assistant,
              "I changed the delay to grow with each attempt and added a test for the third retry."}}) {
        ClaudeCodeSessionTranscriptEntry entry;
        entry.id = Uuid::random();
        entry.kind = kind;
        entry.text = text;
        entry.createdAt = hubTestTime;
        claude.entries.push_back(std::move(entry));
    }
    hub.set<WorkbenchField::claudeCodeTranscript>(std::move(claude));
}

}  // namespace tolvarine::test
