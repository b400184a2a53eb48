#include "state/AgentSessionController.hpp"

#include "LiveAgentTurn.hpp"
#include "state/WorkbenchRecordSaves.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include <algorithm>

namespace tolvarine {

AgentSessionController::AgentSessionController(WorkbenchViewModel& hub) : m_hub(hub) {}

AgentSessionController::~AgentSessionController() = default;

void AgentSessionController::persistSupervisorSnapshot() {
    auto* writer = m_hub.storeWriter();
    if (writer == nullptr) return;
    writer->enqueue([snapshot = publishRebuiltSupervisorSnapshot()](LocalSQLiteStore& store) {
        store.saveSupervisorSnapshot(snapshot);
    });
}

void AgentSessionController::persistSupervisorSnapshot(WorkbenchRecordSaves& saves) {
    if (!m_hub.hasStore()) return;
    saves.add("saveSupervisorSnapshot", &SaveBatch::saveSupervisorSnapshot, publishRebuiltSupervisorSnapshot());
}

SupervisorSnapshot AgentSessionController::publishRebuiltSupervisorSnapshot() {
    const auto& state = m_hub.state();
    std::vector<SupervisorQueueItem> items;
    for (const auto& [sessionID, queue] : state.queuedExternalAgentFollowUps) {
        items.insert(items.end(), queue.begin(), queue.end());
    }
    const auto& worktrees = state.managedWorktrees;
    const auto worktreePath = [&worktrees](const ExternalAgentSession& session) -> std::optional<std::string> {
        if (!session.worktreeID) return std::nullopt;
        const auto found = std::find_if(worktrees.begin(), worktrees.end(), [&](const ManagedWorktree& worktree) {
            return worktree.id == *session.worktreeID;
        });
        if (found == worktrees.end()) return std::nullopt;
        return found->path;
    };
    auto snapshot =
        SupervisorSnapshot::rebuilt(state.supervisorSnapshot, state.taskRun.id, state.selectedProjectPath,
                                    state.externalAgentSessions, std::move(items), worktreePath, m_hub.now());
    m_hub.set<WorkbenchField::supervisorSnapshot>(snapshot);
    return snapshot;
}

void AgentSessionController::stopAllSessions() {
    // Each cancel only signals: the agents' processes end on the runners' own threads.
    const auto& services = m_hub.services();
    // The live turns keep the hub busy, so a switch never meets one; the close of the window does. Their
    // ends will not come back (the generation moves on), so their flags and claims go here.
    services.claudeCodeSessionRunner->cancel();
    abandonLiveTurn(LiveTurn::claudeCode);
    services.appServerRunner->cancel();
    abandonLiveTurn(LiveTurn::codex);

    for (auto& [sessionID, runner] : externalSessionRunners) runner->cancel();
    for (auto& [sessionID, runner] : externalClaudeSessionRunners) runner->cancel();
    for (auto& [sessionID, task] : externalSessionTasks) task.request_stop();
    externalSessionRunners.clear();
    externalClaudeSessionRunners.clear();
    externalSessionTasks.clear();
}

}  // namespace tolvarine
