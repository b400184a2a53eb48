/*
 * Carries a cross-project plan through its waves as a chain of callbacks. For each wave the
 * runnable projects are worked out, their agents started one after another and awaited together,
 * and the completion gates evaluated before the next wave begins. m_step names the callback that
 * is expected, so one that comes out of turn is ignored. The generation taken at construction
 * shows whether the hub is still in the same workspace; once it differs, the dispatch ends without
 * settling the plan.
 */
#include "CrossProjectDispatch.hpp"

#include "state/AgentSessionController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"

#include <QPointer>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace tolvarine {

CrossProjectDispatch::CrossProjectDispatch(WorkbenchViewModel& hub, const Uuid& planID, std::function<void()> finished)
    : QObject(&hub),
      m_hub(hub),
      m_planID(planID),
      m_generation(hub.tasks().generation()),
      m_finished(std::move(finished)) {}

// After a workspace switch the dispatch counts as over at once, even if a pending callback has yet
// to move it to ended.
bool CrossProjectDispatch::isUnderWay() const {
    return m_step != Step::ended && m_generation == m_hub.tasks().generation();
}

bool CrossProjectDispatch::planStillRuns() const {
    const auto& plan = m_hub.state().crossProjectPlan;
    return m_generation == m_hub.tasks().generation() && plan && plan->id == m_planID &&
           plan->status == CrossProjectPlanStatus::running;
}

void CrossProjectDispatch::begin() {
    if (!planStillRuns()) {
        end(false);
        return;
    }
    // The waves as the plan had them when its dispatch began; re-armed runs wait for their own wave.
    m_waves = m_hub.state().crossProjectPlan->effectiveExecutionWaves();
    m_wave = 0;
    beginWave();
}

void CrossProjectDispatch::beginWave() {
    // Asked before planStillRuns, so a plan that stopped running during its last wave is still
    // settled. With two waves, m_wave goes 0, 1, 2 and the third call ends here; a plan without
    // waves ends on the first.
    if (m_wave >= m_waves.size()) {
        end(true);
        return;
    }
    if (!planStillRuns()) {
        end(false);
        return;
    }
    auto& workspace = m_hub.workspace();
    const auto& services = m_hub.services();
    const auto& state = m_hub.state();
    // Agents start on the prompt the user confirmed, or not at all.
    if (!services.crossProjectPromptContract.matches(state.crossProjectPlan->taskPromptFingerprint, state.taskPrompt)) {
        workspace.pauseCrossProjectPlanForPromptDrift(m_planID);
        end(false);
        return;
    }
    auto plan = *state.crossProjectPlan;
    const auto rearmed = services.crossProjectRecoveryPlanner.rearmRecoverableRuns(plan.effectiveProjectRuns());
    std::unordered_map<Uuid, std::string> names;
    for (const auto& project : state.orchestrationProjects) names.emplace(project.id, project.displayName);
    auto resolution = services.crossProjectDependencyScheduler.resolve(m_waves[m_wave], rearmed, names);

    // These lists belong to one wave, so awaitAgents waits only for the sessions started in it.
    m_toStart.clear();
    m_nextStart = 0;
    m_started.clear();
    for (const auto& projectID : resolution.runnableProjectIDs) {
        const auto found = std::find_if(state.orchestrationProjects.begin(), state.orchestrationProjects.end(),
                                        [&](const OrchestrationProject& project) { return project.id == projectID; });
        if (found != state.orchestrationProjects.end()) {
            m_toStart.push_back(*found);
            continue;
        }
        // The scheduler called the project runnable but the roster no longer has it. Its run is
        // marked for attention, as otherwise nothing would start it or say why.
        const auto run =
            std::find_if(resolution.projectRuns.begin(), resolution.projectRuns.end(),
                         [&](const CrossProjectProjectRun& listed) { return listed.projectID == projectID; });
        if (run == resolution.projectRuns.end()) continue;
        run->status = CrossProjectProjectRunStatus::needsAttention;
        run->message = std::string(WorkspaceController::projectLeftRosterRunMessage);
    }
    plan.projectRuns = std::move(resolution.projectRuns);
    // Published before the first start, because recordStart works on the hub's plan and not on
    // this copy.
    workspace.replaceCrossProjectPlan(std::move(plan));
    m_step = Step::startingAgents;
    startNextAgent();
}

void CrossProjectDispatch::startNextAgent() {
    if (m_nextStart >= m_toStart.size()) {
        awaitAgents();
        return;
    }
    // A start may wait for another project's binding: meanwhile the plan may have been left, and no further
    // agent of it starts then.
    if (!planStillRuns()) {
        end(false);
        return;
    }
    // The index moves on before the call, so the callback takes the next project whether it comes
    // at once or later. The project is copied, as the callback needs it after this method has
    // returned.
    const auto project = m_toStart[m_nextStart++];
    QPointer<CrossProjectDispatch> self(this);
    m_hub.agents().startExternalAgentSession(project.path, AgentRole::implementer, project.id, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt,
                                             [self, project](std::optional<Uuid> sessionID) {
                                                 // The pointer is null once the dispatch has been
                                                 // destroyed, and a different step means it has ended
                                                 // or moved on.
                                                 if (!self || self->m_step != Step::startingAgents) return;
                                                 self->recordStart(project, sessionID);
                                                 self->startNextAgent();
                                             });
}

// Reads the plan afresh, because it may have changed while the agent was starting. The plan need
// not be running any more: a session that did start is still entered in its run.
void CrossProjectDispatch::recordStart(const OrchestrationProject& project, const std::optional<Uuid>& sessionID) {
    const auto& current = m_hub.state().crossProjectPlan;
    if (m_generation != m_hub.tasks().generation() || !current || current->id != m_planID) return;
    auto plan = *current;
    auto runs = plan.effectiveProjectRuns();
    const auto run = std::find_if(runs.begin(), runs.end(),
                                  [&](const CrossProjectProjectRun& listed) { return listed.projectID == project.id; });
    if (run == runs.end()) return;
    if (!sessionID) {
        // The session controller's reason stays on the status line.
        run->status = CrossProjectProjectRunStatus::needsAttention;
        run->message = std::string(WorkspaceController::agentDidNotStartRunMessage);
    } else {
        run->sessionID = *sessionID;
        run->status = CrossProjectProjectRunStatus::running;
        run->message = std::string(WorkspaceController::agentRunningRunMessage);
        // Lists each session once, even if two projects were given the same one.
        if (std::find(m_started.begin(), m_started.end(), *sessionID) == m_started.end()) {
            m_started.push_back(*sessionID);
        }
        if (std::find(plan.sessionIDs.begin(), plan.sessionIDs.end(), *sessionID) == plan.sessionIDs.end()) {
            plan.sessionIDs.push_back(*sessionID);
        }
    }
    plan.projectRuns = std::move(runs);
    m_hub.workspace().replaceCrossProjectPlan(std::move(plan));
}

void CrossProjectDispatch::awaitAgents() {
    m_step = Step::awaitingAgents;
    QPointer<CrossProjectDispatch> self(this);
    // The list is empty when no agent of the wave started; the dispatch still goes on only through
    // this callback.
    m_hub.agents().awaitExternalSessionChains(m_started, [self] {
        if (!self || self->m_step != Step::awaitingAgents) return;
        self->agentsEnded();
    });
}

// Checks only the workspace. Whether the plan still runs is left to beginWave, after the gates of
// this wave.
void CrossProjectDispatch::agentsEnded() {
    if (m_generation != m_hub.tasks().generation()) {
        end(false);
        return;
    }
    auto& workspace = m_hub.workspace();
    workspace.updateCrossProjectPlanStatus(false);
    m_step = Step::awaitingGates;
    QPointer<CrossProjectDispatch> self(this);
    // Receives the wave's projects from m_toStart, including one whose agent did not start.
    workspace.evaluateCrossProjectCompletionGates(m_toStart, m_planID, CrossProjectGateAttemptTrigger::initial, [self] {
        if (!self || self->m_step != Step::awaitingGates) return;
        self->gatesApplied();
    });
}

void CrossProjectDispatch::gatesApplied() {
    if (m_generation != m_hub.tasks().generation()) {
        end(false);
        return;
    }
    m_hub.workspace().updateCrossProjectPlanStatus(false);
    // Leaving awaitingGates first means that a repeated gate callback is dropped and cannot
    // advance the wave twice.
    m_step = Step::idle;
    ++m_wave;
    beginWave();
}

// Takes effect once: the step becomes ended before anything else is called, so a nested call
// returns at once. After a workspace switch neither the settling nor m_finished runs. m_finished
// comes last, and nothing of this object is used after it.
void CrossProjectDispatch::end(bool settle) {
    if (m_step == Step::ended) return;
    m_step = Step::ended;
    const bool inWorkspace = m_generation == m_hub.tasks().generation();
    if (settle && inWorkspace) m_hub.workspace().updateCrossProjectPlanStatus(true);
    if (inWorkspace && m_finished) m_finished();
}

}  // namespace tolvarine
