// The rules that stop the records of work a previous launch left running: agent processes, live turns,
// supervisor dispatches and cross-project waves end with the application, so their stored records are
// turned into stopped states that say why. Nothing is restarted; the restore applies each rule to the
// records it selects and saves what a rule changed.
#pragma once

#include "sessions/SupervisorCoordinator.hpp"

#include <string_view>
#include <vector>

namespace tolvarine {

class Clock;
struct ClaudeCodeSessionTranscript;
struct CodexAppServerTranscript;
struct CrossProjectOrchestrationPlan;
struct ExecutionRun;
struct ExternalAgentSession;
struct PlanRevision;
struct SupervisorSnapshot;
struct TaskCheckpoint;

/// Each rule reads the time from the clock when it applies, and changes only the states, reasons,
/// messages and times it names. A rule that returns a flag changed its record exactly when it is true.
class WorkbenchRelaunchRecovery {
public:
    /// The failed event's text that stops a live Codex turn.
    static constexpr std::string_view liveCodexInterruptedMessage =
        "The prior live Codex process ended before this app launch.";
    /// The message of a project run that was running or verifying.
    static constexpr std::string_view projectRunInterruptedMessage =
        "The prior project agent or completion-gate process ended before this app launch.";
    /// The message of a project run that was still queued.
    static constexpr std::string_view queuedProjectRunBlockedMessage =
        "The prior dependency plan was interrupted before dispatch.";

    /// `clock` (whole seconds) and `coordinator` must outlive the rules; `pathExists` answers for the
    /// folders of supervisor checkpoints.
    WorkbenchRelaunchRecovery(const SupervisorCoordinator& coordinator, const Clock& clock,
                              SupervisorCoordinator::PathExistence pathExists = SupervisorCoordinator::fileSystem());

    /// A running run needs attention ("app-relaunch-paused"); no completion time is set.
    static bool pauseRun(ExecutionRun& run);
    /// A running checkpoint is paused, stamped now.
    bool pauseCheckpoint(TaskCheckpoint& checkpoint) const;
    /// The revision with each planned task in the state of its latest checkpoint of this revision (the
    /// first of equal times), and a running task without one paused.
    static PlanRevision withCheckpointStates(PlanRevision revision, const std::vector<TaskCheckpoint>& checkpoints);
    /// An idle or running live Codex transcript fails with `liveCodexInterruptedMessage`.
    bool failLiveCodexTranscript(CodexAppServerTranscript& transcript) const;
    /// An idle or running live Claude Code transcript is marked interrupted.
    bool failLiveClaudeCodeTranscript(ClaudeCodeSessionTranscript& transcript) const;
    /// A session without a model binding gets its role's legacy Codex binding, and one whose transcript
    /// is idle or running is marked interrupted.
    bool restoreSession(ExternalAgentSession& session) const;
    /// The supervisor's snapshot with its in-flight checkpoints and follow-ups paused; always restamped.
    SupervisorSnapshot pauseSupervisor(const SupervisorSnapshot& snapshot) const;
    /// A running plan needs attention: its running and verifying project runs need attention and its
    /// queued ones are blocked, each with its message; a plan in any other status is left alone.
    bool pausePlan(CrossProjectOrchestrationPlan& plan) const;

private:
    const SupervisorCoordinator& m_coordinator;
    const Clock& m_clock;
    SupervisorCoordinator::PathExistence m_pathExists;
};

}  // namespace tolvarine
