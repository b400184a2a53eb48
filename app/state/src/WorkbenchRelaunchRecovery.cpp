/*
 * Turns records that still look live after a relaunch into paused, failed or blocked ones. The
 * rules that return bool edit the record in place, and true tells the caller that a save is due;
 * the supervisor and plan revision rules return a new value instead. Nothing here touches the
 * store, and times come from the clock passed in.
 */
#include "state/WorkbenchRelaunchRecovery.hpp"

#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "governance/ExecutionRun.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskCheckpoint.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/SupervisorSnapshot.hpp"

#include <map>

namespace tolvarine {

WorkbenchRelaunchRecovery::WorkbenchRelaunchRecovery(const SupervisorCoordinator& coordinator, const Clock& clock,
                                                     SupervisorCoordinator::PathExistence pathExists)
    : m_coordinator(coordinator), m_clock(clock), m_pathExists(std::move(pathExists)) {}

bool WorkbenchRelaunchRecovery::pauseRun(ExecutionRun& run) {
    if (run.status != TraceStatus::running) return false;
    run.status = TraceStatus::needsAttention;
    run.needsAttentionReason = std::string(ExecutionRun::appRelaunchPausedReason);
    return true;
}

// The clock is read only for a running checkpoint, so the others keep their times.
bool WorkbenchRelaunchRecovery::pauseCheckpoint(TaskCheckpoint& checkpoint) const {
    if (checkpoint.state != PlannedTaskState::running) return false;
    checkpoint.pauseAfterRelaunch(m_clock.now());
    return true;
}

PlanRevision WorkbenchRelaunchRecovery::withCheckpointStates(PlanRevision revision,
                                                             const std::vector<TaskCheckpoint>& checkpoints) {
    // The latest checkpoint of each planned task of this revision; of equal times the first one stays.
    std::map<Uuid, const TaskCheckpoint*> latest;
    for (const auto& checkpoint : checkpoints) {
        if (checkpoint.planRevisionID != revision.id) continue;
        // With times 5, 9 and 9 for one task, 5 goes in, the first 9 replaces it and the second 9
        // is not later, so it loses. The map points into the caller's vector, which must not
        // change meanwhile.
        auto [found, inserted] = latest.try_emplace(checkpoint.plannedTaskID, &checkpoint);
        if (!inserted && checkpoint.updatedAt > found->second->updatedAt) found->second = &checkpoint;
    }
    for (auto& task : revision.tasks) {
        if (const auto found = latest.find(task.id); found != latest.end()) {
            task.state = found->second->state;
        } else if (task.state == PlannedTaskState::running) {
            // A running task without a checkpoint has nothing to take its state from; left alone
            // it would still read as running.
            task.state = PlannedTaskState::paused;
        }
    }
    return revision;
}

// An idle transcript counts as live as well, so it is failed just like a running one.
bool WorkbenchRelaunchRecovery::failLiveCodexTranscript(CodexAppServerTranscript& transcript) const {
    if (transcript.status != CodexAppServerTranscriptStatus::idle &&
        transcript.status != CodexAppServerTranscriptStatus::running) {
        return false;
    }
    // The failure is handed to the transcript as a non-authoritative event rather than written
    // into its status here.
    CodexAppServerEvent event;
    event.kind = CodexAppServerEventKind::failed;
    event.text = std::string(liveCodexInterruptedMessage);
    event.authoritative = false;
    event.createdAt = m_clock.now();
    transcript.apply(event);
    return true;
}

bool WorkbenchRelaunchRecovery::failLiveClaudeCodeTranscript(ClaudeCodeSessionTranscript& transcript) const {
    if (transcript.status != ClaudeCodeSessionStatus::idle && transcript.status != ClaudeCodeSessionStatus::running) {
        return false;
    }
    transcript.markInterrupted(m_clock.now());
    return true;
}

bool WorkbenchRelaunchRecovery::restoreSession(ExternalAgentSession& session) const {
    return session.restoreAfterRelaunch(m_clock);
}

SupervisorSnapshot WorkbenchRelaunchRecovery::pauseSupervisor(const SupervisorSnapshot& snapshot) const {
    return m_coordinator.restoredAfterRelaunch(snapshot, m_pathExists, m_clock.now());
}

bool WorkbenchRelaunchRecovery::pausePlan(CrossProjectOrchestrationPlan& plan) const {
    // Only a running plan is touched; its project runs stay as they are otherwise.
    if (plan.status != CrossProjectPlanStatus::running) return false;
    plan.status = CrossProjectPlanStatus::needsAttention;
    auto runs = plan.effectiveProjectRuns();
    for (auto& run : runs) {
        // Runs that are completed, verifying and queued become completed, needsAttention and
        // blocked; a run that had already ended or stopped keeps its message too.
        switch (run.status) {
            case CrossProjectProjectRunStatus::running:
            case CrossProjectProjectRunStatus::verifying:
                run.status = CrossProjectProjectRunStatus::needsAttention;
                run.message = std::string(projectRunInterruptedMessage);
                break;
            case CrossProjectProjectRunStatus::queued:
                run.status = CrossProjectProjectRunStatus::blocked;
                run.message = std::string(queuedProjectRunBlockedMessage);
                break;
            case CrossProjectProjectRunStatus::completed:
            case CrossProjectProjectRunStatus::needsAttention:
            case CrossProjectProjectRunStatus::blocked:
                break;
        }
    }
    plan.projectRuns = std::move(runs);
    plan.updatedAt = m_clock.now();
    return true;
}

}  // namespace tolvarine
