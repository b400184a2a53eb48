// The workspace controller's cross-project run: the plan made from the roster's schedule and bound to the
// task prompt, its dispatch wave by wave, and the continuation of a paused plan. One dispatch runs at a
// time, so no project of a plan is started twice by two walks over its waves.
#include "CrossProjectDispatch.hpp"
#include "foundation/Text.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"

#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace tolvarine {

void WorkspaceController::runAcrossProjects() {
    const auto& state = m_hub.state();
    if (trimmed(state.taskPrompt).empty()) {
        m_hub.set<WorkbenchField::statusMessage>("Task prompt is empty");
        return;
    }
    if (!m_hub.pipeline().requireApprovedCapabilityPreflight()) return;
    const auto schedule = crossProjectDependencySchedule();
    const auto runnable = schedule.runnableProjectCount();
    if (runnable < 1) {
        m_hub.set<WorkbenchField::statusMessage>(schedule.issues.empty() ? std::string(noUsableProjectMessage)
                                                                         : schedule.issues.front());
        return;
    }
    if (isCrossProjectPlanRunning()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(planAlreadyRunningMessage));
        return;
    }

    const auto now = m_hub.now();
    CrossProjectOrchestrationPlan plan;
    plan.id = Uuid::random();
    plan.taskID = state.taskRun.id;
    plan.title = state.taskRun.title;
    for (const auto& run : schedule.projectRuns) plan.projectIDs.push_back(run.projectID);
    plan.maxParallelism = std::clamp<std::int64_t>(static_cast<std::int64_t>(runnable), 1, 4);
    plan.status = CrossProjectPlanStatus::running;
    plan.executionWaves = schedule.waves;
    plan.projectRuns = schedule.projectRuns;
    plan.planningIssues = schedule.issues;
    plan.taskPromptFingerprint = m_hub.services().crossProjectPromptContract.fingerprint(trimmed(state.taskPrompt));
    plan.createdAt = now;
    const auto planID = plan.id;
    replaceCrossProjectPlan(std::move(plan));
    m_hub.set<WorkbenchField::statusMessage>("Starting " + std::to_string(runnable) +
                                             " ready project agent(s) across " + std::to_string(schedule.waves.size()) +
                                             " dependency wave(s)");
    // The dispatch begins at the next turn of the event loop, in this workspace only.
    QTimer::singleShot(0, &m_hub, [this, planID, generation = m_hub.tasks().generation()] {
        if (generation == m_hub.tasks().generation()) executeCrossProjectPlan(planID);
    });
}

void WorkspaceController::executeCrossProjectPlan(const Uuid& planID, std::function<void()> finished) {
    if (m_dispatch && m_dispatch->isUnderWay()) {
        // A second walk over the same plan would start its projects' agents again.
        if (m_dispatch->planID() == planID) {
            if (finished) finished();
            return;
        }
        // A dispatch of a plan that was replaced stops at its next look at the plan; it is let go now.
    }
    if (m_dispatch) {
        m_dispatch->retire();
        m_dispatch->deleteLater();
    }
    m_dispatch = new CrossProjectDispatch(m_hub, planID, std::move(finished));
    m_dispatch->begin();
}

void WorkspaceController::continueCrossProjectPlan() {
    if (!m_hub.pipeline().requireApprovedCapabilityPreflight()) return;
    const auto& state = m_hub.state();
    const auto& current = state.crossProjectPlan;
    // A plan whose dispatch is still winding down is not paused: its last steps are still to come.
    const bool winding = current && m_dispatch && m_dispatch->isUnderWay() && m_dispatch->planID() == current->id;
    if (!current || current->status != CrossProjectPlanStatus::needsAttention || winding) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(noPausedPlanMessage));
        return;
    }
    const auto& services = m_hub.services();
    const auto prompt = trimmed(state.taskPrompt);
    if (prompt.empty() || !services.crossProjectPromptContract.matches(current->taskPromptFingerprint, prompt)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(continuationPromptChangedMessage));
        return;
    }
    const auto runs = current->effectiveProjectRuns();
    const auto recoverable = services.crossProjectRecoveryPlanner.recoverableProjectIDs(runs);
    if (recoverable.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(nothingRecoverableMessage));
        return;
    }
    auto plan = *current;
    plan.projectRuns = services.crossProjectRecoveryPlanner.rearmRecoverableRuns(runs);
    plan.status = CrossProjectPlanStatus::running;
    const auto planID = plan.id;
    replaceCrossProjectPlan(std::move(plan));
    m_hub.set<WorkbenchField::statusMessage>("Continuing " + std::to_string(recoverable.size()) +
                                             " ready project(s) without rerunning completed work");
    QTimer::singleShot(0, &m_hub, [this, planID, generation = m_hub.tasks().generation()] {
        if (generation == m_hub.tasks().generation()) executeCrossProjectPlan(planID);
    });
}

bool WorkspaceController::isCrossProjectDispatchRunning() const {
    return m_dispatch && m_dispatch->isUnderWay();
}

}  // namespace tolvarine
