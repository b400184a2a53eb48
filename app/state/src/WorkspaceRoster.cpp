// The workspace controller's roster edits: projects taken off the roster, their dependencies and completion
// gates, and what the cross-project run reads of the roster and its plan (the dependency schedule, the runs
// that can be continued, whether the task prompt is still the one the plan was made for).
#include "StoreSaves.hpp"
#include "foundation/Text.hpp"
#include "orchestration/CrossProjectCompletionGateEvaluator.hpp"
#include "orchestration/CrossProjectDependencyScheduler.hpp"
#include "orchestration/CrossProjectPromptContract.hpp"
#include "orchestration/CrossProjectRecoveryPlanner.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {
namespace {

// Returns a pointer into the given vector, or null for an unknown id. It holds only until the
// vector is next changed, so use it inside the update that supplied the roster.
OrchestrationProject* rosterEntry(std::vector<OrchestrationProject>& roster, const Uuid& projectID) {
    const auto found = std::find_if(roster.begin(), roster.end(),
                                    [&](const OrchestrationProject& project) { return project.id == projectID; });
    return found == roster.end() ? nullptr : &*found;
}

bool onRoster(const WorkbenchState& state, const Uuid& projectID) {
    return std::any_of(state.orchestrationProjects.begin(), state.orchestrationProjects.end(),
                       [&](const OrchestrationProject& project) { return project.id == projectID; });
}

}  // namespace

// True means the edit must stop and the status text is already set, so callers return at once
// without a message of their own. The argument is shown only for a running plan; an unread roster
// has its own text.
bool WorkspaceController::refuseRosterEdit(std::string_view whilePlanRuns) {
    if (isCrossProjectPlanRunning()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(whilePlanRuns));
        return true;
    }
    // A roster that could not be read is not an empty one: an entry written now would stand beside, or
    // replace, the stored entries.
    if (m_hub.unloadedFields().contains(WorkbenchField::orchestrationProjects)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(rosterUnreadMessage));
        return true;
    }
    return false;
}

// Shared tail of the dependency and gate edits: change the entry in the hub, queue its save, then
// show the text that the edit returned. It doesn't check whether edits are allowed, so callers go
// through refuseRosterEdit first.
void WorkspaceController::editRosterEntry(const Uuid& projectID,
                                          const std::function<std::string(OrchestrationProject&)>& edit) {
    // Doubles as the sign that the entry was found. It stays empty for an unknown id, and then
    // nothing is saved and the status text is left alone.
    std::optional<OrchestrationProject> edited;
    std::string status;
    m_hub.update<WorkbenchField::orchestrationProjects>([&](std::vector<OrchestrationProject>& roster) {
        auto* entry = rosterEntry(roster, projectID);
        if (entry == nullptr) return;
        status = edit(*entry);
        // Stamped after the edit and before the copy, so that the record queued for the store
        // carries the same time as the one in the hub.
        entry->updatedAt = m_hub.now();
        edited = *entry;
    });
    if (!edited) return;
    enqueueRecordSave(m_hub, "saveOrchestrationProject", &LocalSQLiteStore::saveOrchestrationProject,
                      std::move(*edited));
    m_hub.set<WorkbenchField::statusMessage>(std::move(status));
}

void WorkspaceController::removeOrchestrationProject(const Uuid& projectID) {
    if (refuseRosterEdit(rosterEditsRefusedMessage)) return;
    const auto& state = m_hub.state();
    const auto entry = std::find_if(state.orchestrationProjects.begin(), state.orchestrationProjects.end(),
                                    [&](const OrchestrationProject& project) { return project.id == projectID; });
    if (entry == state.orchestrationProjects.end()) return;
    // A running agent session of this project blocks the removal; sessions in another status
    // don't. This comes before the first change, so a refusal leaves roster and store as they
    // were.
    if (std::any_of(state.externalAgentSessions.begin(), state.externalAgentSessions.end(),
                    [&](const ExternalAgentSession& session) {
                        return session.projectID == projectID &&
                               session.status() == CodexAppServerTranscriptStatus::running;
                    })) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(stopProjectAgentBeforeRemovalMessage));
        return;
    }
    // Copied now because the entry lives in the roster that the update below erases from, while
    // the name is still needed for the closing status text.
    const auto displayName = entry->displayName;
    // Collects copies of the projects that lose a dependency, since those alone need saving. With
    // B waiting for A and C waiting for B, removing A saves B without its dependency, leaves C
    // untouched and deletes A.
    std::vector<OrchestrationProject> released;
    m_hub.update<WorkbenchField::orchestrationProjects>([&](std::vector<OrchestrationProject>& roster) {
        std::erase_if(roster, [&](const OrchestrationProject& project) { return project.id == projectID; });
        for (auto& project : roster) {
            // A project without a dependency list keeps it absent. One whose last dependency is
            // erased keeps an empty list instead.
            if (!project.dependencyProjectIDs) continue;
            auto& dependencies = *project.dependencyProjectIDs;
            if (std::erase(dependencies, projectID) == 0) continue;
            project.updatedAt = m_hub.now();
            released.push_back(project);
        }
    });
    // The remaining projects are queued without the dependency before the delete is queued, so the
    // saves stand ahead of the deletion they belong to.
    for (auto& project : released) {
        enqueueRecordSave(m_hub, "saveOrchestrationProject", &LocalSQLiteStore::saveOrchestrationProject,
                          std::move(project));
    }
    enqueueStoreSave(m_hub, "deleteOrchestrationProject",
                     [projectID](LocalSQLiteStore& store) { store.deleteOrchestrationProject(projectID); });
    m_hub.set<WorkbenchField::statusMessage>("Removed " + displayName +
                                             " from the local roster; project files were not changed");
}

void WorkspaceController::toggleOrchestrationDependency(const Uuid& projectID, const Uuid& dependencyID) {
    if (refuseRosterEdit(dependencyEditsRefusedMessage)) return;
    const auto& state = m_hub.state();
    // A project can't wait for itself, and both ends must be on the roster. These cases return
    // without a status text, unlike the refusal above.
    if (projectID == dependencyID || !onRoster(state, projectID) || !onRoster(state, dependencyID)) return;
    // Kept in roster order; an id no longer on the roster goes last, in the order it had.
    std::map<Uuid, std::size_t> position;
    for (std::size_t index = 0; index < state.orchestrationProjects.size(); ++index) {
        // The positions are taken before the edit starts, so the sort needs only this map and
        // doesn't read the roster while it is being updated.
        position.emplace(state.orchestrationProjects[index].id, index);
    }
    editRosterEntry(projectID, [&](OrchestrationProject& project) {
        auto dependencies = project.dependencies();
        // Erasing reports how many entries went. Zero means the dependency was not there, so this
        // call adds it; otherwise this call has just removed it.
        if (std::erase(dependencies, dependencyID) == 0) dependencies.push_back(dependencyID);
        // An id missing from the map ranks after the known ones. With roster A, B, C and
        // dependencies C and X, where X is off the roster, adding A gives ranks 2, 3 and 0, so the
        // list becomes A, C, X. The stable sort keeps several missing ids in their old order.
        std::stable_sort(dependencies.begin(), dependencies.end(), [&](const Uuid& left, const Uuid& right) {
            const auto rank = [&](const Uuid& id) {
                const auto found = position.find(id);
                return found == position.end() ? position.size() : found->second;
            };
            return rank(left) < rank(right);
        });
        const auto count = dependencies.size();
        project.dependencyProjectIDs = std::move(dependencies);
        return count == 0 ? project.displayName + " has no project dependencies"
                          : project.displayName + " waits for " + std::to_string(count) + " project(s)";
    });
}

void WorkspaceController::toggleOrchestrationGatePreset(const Uuid& projectID, CrossProjectCompletionGateKind kind) {
    // One text for all three refusals: artifact gates are added from their path alone.
    if (kind == CrossProjectCompletionGateKind::requiredArtifact || !onRoster(m_hub.state(), projectID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(gateEditsRefusedMessage));
        return;
    }
    if (refuseRosterEdit(gateEditsRefusedMessage)) return;
    editRosterEntry(projectID, [&](OrchestrationProject& project) {
        auto gates = project.gates();
        // Matches by kind, so if several gates of this kind exist, one toggle removes them
        // together. If there was none, a gate with a fresh id and no value is added.
        const auto removed =
            std::erase_if(gates, [&](const CrossProjectCompletionGate& gate) { return gate.kind == kind; });
        if (removed == 0) gates.push_back(CrossProjectCompletionGate{Uuid::random(), kind, std::nullopt});
        // Counted before the list is moved into the project, because the moved-from vector can't
        // be relied on for its size.
        const auto count = gates.size();
        project.completionGates = std::move(gates);
        return project.displayName + " now has " + std::to_string(count) + " completion gate(s)";
    });
}

void WorkspaceController::addOrchestrationArtifactGate(const Uuid& projectID) {
    if (refuseRosterEdit(gateEditsRefusedMessage)) return;
    const auto& state = m_hub.state();
    if (!onRoster(state, projectID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(gateEditsRefusedMessage));
        return;
    }
    // A project without a draft is treated as having an empty one, so the evaluator below decides
    // on that case as well. Looking it up with contains first keeps at() from throwing.
    const auto draft = state.crossProjectArtifactDrafts.contains(projectID)
                           ? state.crossProjectArtifactDrafts.at(projectID)
                           : std::string();
    if (const auto issue = m_hub.services().crossProjectCompletionGateEvaluator.artifactPathIssue(draft)) {
        m_hub.set<WorkbenchField::statusMessage>(*issue);
        return;
    }
    // The trimmed path is what is compared, stored and shown, so blanks around it make no second
    // gate. With "out/report.txt" configured, a draft of the same path with a trailing space that
    // passes the check above is found to be a duplicate.
    const auto path = trimmed(draft);
    // Dereferenced without a test for end() because onRoster has already found this id in the same
    // state.
    const auto& entry = *std::find_if(state.orchestrationProjects.begin(), state.orchestrationProjects.end(),
                                      [&](const OrchestrationProject& project) { return project.id == projectID; });
    const auto gates = entry.gates();
    if (std::any_of(gates.begin(), gates.end(), [&](const CrossProjectCompletionGate& gate) {
            return gate.kind == CrossProjectCompletionGateKind::requiredArtifact && gate.value == path;
        })) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(artifactAlreadyConfiguredMessage));
        return;
    }
    // The draft is emptied only once every check has passed, so a refused path stays in the field
    // for the user to correct.
    m_hub.update<WorkbenchField::crossProjectArtifactDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[projectID] = std::string(); });
    editRosterEntry(projectID, [&](OrchestrationProject& project) {
        // Starts from the entry being edited, not from the gates read for the duplicate check, and
        // appends, so the existing gates keep their ids and order.
        auto updated = project.gates();
        updated.push_back(
            CrossProjectCompletionGate{Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact, path});
        project.completionGates = std::move(updated);
        return project.displayName + " requires " + path;
    });
}

void WorkspaceController::removeOrchestrationCompletionGate(const Uuid& projectID, const Uuid& gateID) {
    if (refuseRosterEdit(gateEditsRefusedMessage)) return;
    if (!onRoster(m_hub.state(), projectID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(gateEditsRefusedMessage));
        return;
    }
    // An unknown gate id removes nothing, yet the entry is still stamped and saved and the status
    // shows the unchanged count.
    editRosterEntry(projectID, [&](OrchestrationProject& project) {
        auto gates = project.gates();
        std::erase_if(gates, [&](const CrossProjectCompletionGate& gate) { return gate.id == gateID; });
        const auto count = gates.size();
        project.completionGates = std::move(gates);
        return project.displayName + " now has " + std::to_string(count) + " completion gate(s)";
    });
}

CrossProjectDependencySchedule WorkspaceController::crossProjectDependencySchedule() const {
    const auto& roster = m_hub.state().orchestrationProjects;
    // Between one and four projects at a time: an empty roster gives 1, three projects give 3 and
    // nine give 4. The empty case is handled apart because the size alone would give 0.
    const auto parallelism = roster.empty() ? std::int64_t{1} : std::min<std::int64_t>(roster.size(), 4);
    return m_hub.services().crossProjectDependencyScheduler.schedule(roster, parallelism);
}

std::int64_t WorkspaceController::recoverableCrossProjectCount() const {
    const auto& plan = m_hub.state().crossProjectPlan;
    // Runs planned for another prompt aren't offered for continuing, so a changed task prompt
    // gives 0 even when the plan has unfinished runs.
    if (!plan || !crossProjectPromptMatches()) return 0;
    return static_cast<std::int64_t>(
        m_hub.services().crossProjectRecoveryPlanner.recoverableProjectIDs(plan->effectiveProjectRuns()).size());
}

bool WorkspaceController::crossProjectPromptMatches() const {
    const auto& state = m_hub.state();
    // Without a plan, or with a plan that recorded no fingerprint, there is nothing to compare,
    // and that counts as a match. Only a recorded fingerprint that differs from the current
    // prompt's reports drift.
    if (!state.crossProjectPlan || !state.crossProjectPlan->taskPromptFingerprint) return true;
    return m_hub.services().crossProjectPromptContract.fingerprint(state.taskPrompt) ==
           *state.crossProjectPlan->taskPromptFingerprint;
}

void WorkspaceController::pauseCrossProjectPlanForPromptDrift(const Uuid& planID) {
    const auto& current = m_hub.state().crossProjectPlan;
    // The caller names the plan it means. If that plan has been replaced or cleared by now, the
    // plan held instead is left alone.
    if (!current || current->id != planID) return;
    // Worked on as a copy, because the hub's state is read-only here and the runs, status and time
    // should reach it in one set.
    auto plan = *current;
    auto runs = plan.effectiveProjectRuns();
    for (auto& run : runs) {
        // Only runs still waiting to start are blocked. A run in another status keeps it along
        // with its message, so the results so far stay readable.
        if (run.status != CrossProjectProjectRunStatus::queued) continue;
        run.status = CrossProjectProjectRunStatus::blocked;
        run.message = std::string(promptDriftBlockedRunMessage);
    }
    plan.projectRuns = std::move(runs);
    plan.status = CrossProjectPlanStatus::needsAttention;
    plan.updatedAt = m_hub.now();
    // The hub gets a copy and the same plan is then moved into the save, so what is held and what
    // is stored agree.
    m_hub.set<WorkbenchField::crossProjectPlan>(plan);
    enqueueRecordSave(m_hub, "saveCrossProjectOrchestrationPlan", &LocalSQLiteStore::saveCrossProjectOrchestrationPlan,
                      std::move(plan));
    m_hub.set<WorkbenchField::statusMessage>(std::string(promptDriftPausedMessage));
}

}  // namespace tolvarine
