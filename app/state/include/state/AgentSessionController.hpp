// The agent sessions' operations of the state hub, and the handles of the agent work it runs: the live
// turns and the persistent sessions with their runners.
#pragma once

#include "claude/ClaudeCodeSessionStreaming.hpp"
#include "codex/CodexPersistentSessionStreaming.hpp"
#include "foundation/Uuid.hpp"

#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace tolvarine {

class WorkbenchRecordSaves;
class WorkbenchViewModel;
struct SupervisorSnapshot;

/// GUI thread only. Writes the live-turn, session and supervisor fields of the hub's state.
class AgentSessionController {
public:
    explicit AgentSessionController(WorkbenchViewModel& hub) : m_hub(hub) {}

    /// With a store open: the supervisor snapshot rebuilt from the persistent sessions and their queued
    /// follow-ups, published and saved (a failed save is ignored). Without a store, nothing.
    void persistSupervisorSnapshot();
    /// The same, with the save added to `saves` (the whole-state save's batch) instead of a job of its own.
    void persistSupervisorSnapshot(WorkbenchRecordSaves& saves);

    /// Stops the live turns and every persistent session without waiting for them, and forgets their
    /// handles and runners: the project they worked for is being left.
    void stopAllSessions();

    // The handles of running agent work. A task handle is cancelled by stopping it.
    std::optional<std::stop_source> appServerTask;
    std::optional<std::stop_source> claudeCodeSessionTask;
    std::map<Uuid, std::stop_source> externalSessionTasks;
    std::map<Uuid, std::shared_ptr<CodexPersistentSessionStreaming>> externalSessionRunners;
    std::map<Uuid, std::shared_ptr<ClaudeCodeSessionStreaming>> externalClaudeSessionRunners;

private:
    /// The supervisor snapshot rebuilt from the persistent sessions and their queued follow-ups, published.
    SupervisorSnapshot publishRebuiltSupervisorSnapshot();

    WorkbenchViewModel& m_hub;
};

}  // namespace tolvarine
