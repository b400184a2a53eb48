#include "state/AgentSessionController.hpp"

#include "LiveAgentTurn.hpp"
#include "state/WorkbenchRecordSaves.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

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
    auto snapshot = makeSupervisorSnapshot(state.externalAgentSessions, state.queuedExternalAgentFollowUps);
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

    // The turns first: an agent whose program is still starting is then ended by its turn or by its runner.
    for (auto& [sessionID, task] : externalSessionTasks) task.request_stop();
    for (auto& [sessionID, runner] : externalSessionRunners) runner->cancel();
    for (auto& [sessionID, runner] : externalClaudeSessionRunners) runner->cancel();
    // Their ends will not come back either: nothing of them is folded or saved into the next project.
    for (auto& [sessionID, external] : m_externalTurns) {
        if (external.turn) external.turn->abandon();
    }
    m_externalTurns.clear();
    externalSessionRunners.clear();
    externalClaudeSessionRunners.clear();
    externalSessionTasks.clear();
    // A forget's answer is dropped with the workspace it was made in.
    m_forgetting.clear();
    m_unsentFollowUps.clear();
}

}  // namespace tolvarine
