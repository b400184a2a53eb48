// Records the task-flow panels show, made as the hub's own steps make them: a capability research of the
// world's prompt and project (approved or not), and transcripts of the live turns.
#pragma once

#include "PanelWorld.hpp"

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchText.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tolvarine::test {

/// A research of the hub's prompt in its project, stored in the hub; approved when `approve` and the research
/// allows it.
inline void storeResearch(WorkbenchViewModel& hub, bool approve,
                          LocalCapabilityScanStatus scan = LocalCapabilityScanStatus::complete,
                          CapabilityPreflightOnlineStatus online = CapabilityPreflightOnlineStatus::succeeded,
                          std::vector<CapabilityCandidate> candidates = {},
                          std::string onlineSummary = "Official documentation reachable; retry skills reviewed.") {
    const auto& state = hub.state();
    // As a new research does, the approval of the last one goes.
    hub.approvedCapabilityPreflightFingerprint().reset();
    hub.set<WorkbenchField::taskCapabilityPreflight>(TaskCapabilityPreflight(
        Uuid::random(), TaskCapabilityPreflight::resolvedProjectPath(state.selectedProjectPath),
        TaskCapabilityPreflight::fingerprint(state.taskPrompt, state.selectedProjectPath), std::move(candidates), scan,
        10, 24'000, online, std::move(onlineSummary), RedactionStatus::clean, hubTestTime));
    if (approve) hub.pipeline().approveTaskCapabilityPreflight();
    processPendingEvents();
}

/// The value a status row shows.
inline std::string shownValue(const StatusRow& row) {
    return row.value()->text().toStdString();
}

/// `count` entries, numbered from 1 in their text ("entry 1" …), of the kinds given in turn.
template <typename Entry, typename Kind>
std::vector<Entry> numberedEntries(int count, std::vector<Kind> kinds) {
    std::vector<Entry> entries;
    for (int index = 1; index <= count; ++index) {
        Entry entry;
        entry.id = Uuid::random();
        entry.kind = kinds[static_cast<std::size_t>(index - 1) % kinds.size()];
        entry.text = "entry " + std::to_string(index);
        entry.createdAt = hubTestTime + std::chrono::seconds(index);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace tolvarine::test
