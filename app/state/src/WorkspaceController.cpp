/*
 * Adds projects to the orchestration roster, inspects them on a worker, and chooses the external
 * agent session that receives diff feedback. A new project goes into the state, is queued for
 * saving and is then inspected; the findings are merged by project id into the entry the roster
 * holds when the worker ends. The set of ids under inspection stops a second inspection of the
 * same project, and a running cross-project plan turns inspections away. The feedback choice is
 * checked against a freshly built list of eligible sessions and replaced only when it is not in
 * that list.
 */
#include "state/WorkspaceController.hpp"

#include "StoreSaves.hpp"
#include "YieldToTheWindow.hpp"
#include "foundation/Paths.hpp"
#include "orchestration/ProjectOrchestrationExaminer.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

/// The inspection's findings over the entry as it is now, so that dependencies and gates edited while
/// the inspection ran are kept.
void takeInspection(OrchestrationProject& entry, const OrchestrationProject& inspected) {
    // A finding that is not copied here is lost when the result is applied, so a new inspected
    // field needs its own line.
    entry.version = inspected.version;
    entry.gitStatus = inspected.gitStatus;
    entry.baselineRevision = inspected.baselineRevision;
    entry.docsIssueCount = inspected.docsIssueCount;
    entry.available = inspected.available;
    entry.message = inspected.message;
    entry.updatedAt = wholeSeconds(inspected.updatedAt);
}

}  // namespace

// Looks at the plan's status alone, so it is also true for a plan left running by verifying runs
// that nothing evaluates, which crossProjectPlanIsActive() does not count.
bool WorkspaceController::isCrossProjectPlanRunning() const {
    const auto& plan = m_hub.state().crossProjectPlan;
    return plan && plan->status == CrossProjectPlanStatus::running;
}

void WorkspaceController::addOrchestrationProject(std::string_view folder, Inspection inspection) {
    if (refuseRosterEdit(rosterEditsRefusedMessage)) return;
    const auto projectPath = resolvedPath(folder);
    const auto& roster = m_hub.state().orchestrationProjects;
    if (std::any_of(roster.begin(), roster.end(),
                    [&](const OrchestrationProject& project) { return project.path == projectPath; })) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(alreadyInRosterMessage));
        return;
    }
    auto entry = ProjectOrchestrationExaminer::added(projectPath, m_hub.now());
    // Taken before the entry is moved into the save, as the inspection needs the id afterwards.
    const auto projectID = entry.id;
    m_hub.update<WorkbenchField::orchestrationProjects>(
        [&](std::vector<OrchestrationProject>& projects) { projects.push_back(entry); });
    enqueueRecordSave(m_hub, "saveOrchestrationProject", &LocalSQLiteStore::saveOrchestrationProject, std::move(entry));
    inspectOrchestrationProject(projectID, inspection);
}

void WorkspaceController::inspectOrchestrationProject(const Uuid& projectID, Inspection inspection) {
    if (isCrossProjectPlanRunning()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(inspectionRefusedMessage));
        return;
    }
    const auto& state = m_hub.state();
    const auto entry = std::find_if(state.orchestrationProjects.begin(), state.orchestrationProjects.end(),
                                    [&](const OrchestrationProject& project) { return project.id == projectID; });
    // An unknown id and one already being inspected are both ignored without a message.
    if (entry == state.orchestrationProjects.end() || state.projectInspectionIDs.contains(projectID)) return;

    // Marked before the worker starts and erased in the completion; an id left behind would block
    // later inspections of that project.
    m_hub.update<WorkbenchField::projectInspectionIDs>([&](WorkbenchIDSet& ids) { ids.insert(projectID); });
    m_hub.tasks().start<OrchestrationProject>(
        [services = m_hub.sharedServices(), project = *entry, inspection](std::stop_token stop) {
            // Its git runs, which inherit the worker's priority, too.
            if (inspection == Inspection::behindTheWindow) yieldToTheWindow();
            return services->projectInspector.inspect(project, std::move(stop));
        },
        [this, projectID](OrchestrationProject inspected) {
            // Filled only if the entry still exists, so a project removed meanwhile is not saved
            // again either.
            std::optional<OrchestrationProject> updated;
            m_hub.update<WorkbenchField::orchestrationProjects>([&](std::vector<OrchestrationProject>& projects) {
                const auto found =
                    std::find_if(projects.begin(), projects.end(),
                                 [&](const OrchestrationProject& project) { return project.id == projectID; });
                // An entry removed while it was inspected is not brought back.
                if (found == projects.end()) return;
                takeInspection(*found, inspected);
                updated = *found;
            });
            if (updated)
                enqueueRecordSave(m_hub, "saveOrchestrationProject", &LocalSQLiteStore::saveOrchestrationProject,
                                  std::move(*updated));
            // Done even when the entry has gone, so its id does not stay in the set.
            m_hub.update<WorkbenchField::projectInspectionIDs>([&](WorkbenchIDSet& ids) { ids.erase(projectID); });
            m_hub.set<WorkbenchField::statusMessage>(m_hub.withStoreFailure(inspected.message));
        });
}

// Keeps the order of the state's sessions, which decides the default chosen below. Both paths are
// resolved before comparison, so different spellings of one folder can match.
std::vector<ExternalAgentSession> WorkspaceController::diffFeedbackEligibleSessions() const {
    const auto& state = m_hub.state();
    const auto projectPath = resolvedPath(state.selectedProjectPath);
    std::vector<ExternalAgentSession> eligible;
    for (const auto& session : state.externalAgentSessions) {
        if (session.taskID != state.taskRun.id || !session.canResume()) continue;
        // A session waiting for an answer is left out even if it can be resumed.
        if (session.status() == CodexAppServerTranscriptStatus::needsInput) continue;
        if (resolvedPath(session.projectPath) != projectPath) continue;
        eligible.push_back(session);
    }
    return eligible;
}

// With A and B eligible and B chosen, B stays; once B drops out, A is taken as the first, and with
// none left the choice is cleared.
void WorkspaceController::ensureDiffFeedbackSessionSelection() {
    const auto eligible = diffFeedbackEligibleSessions();
    const auto& current = m_hub.state().diffFeedbackSessionID;
    if (current && std::any_of(eligible.begin(), eligible.end(),
                               [&](const ExternalAgentSession& session) { return session.id == *current; })) {
        return;
    }
    m_hub.set<WorkbenchField::diffFeedbackSessionID>(eligible.empty() ? std::nullopt
                                                                      : std::optional<Uuid>(eligible.front().id));
}

}  // namespace tolvarine
