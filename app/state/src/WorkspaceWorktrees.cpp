// The workspace controller's managed worktrees: one per role of the current task, carried through their
// life cycle one step at a time, the listing a removal is confirmed on, and the combined review of what
// was merged.
#include "CapturedProjectStore.hpp"
#include "StoreSaves.hpp"
#include "foundation/EnumNames.hpp"
#include "orchestration/CombinedDiffReviewBuilder.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tolvarine {
namespace {

// The store keeps whole seconds: what the hub holds is what it restores.
void keepWholeSeconds(CommandEvidence& evidence) {
    evidence.ranAt = wholeSeconds(evidence.ranAt);
}
void keepWholeSeconds(ManagedWorktree& worktree) {
    worktree.createdAt = wholeSeconds(worktree.createdAt);
    worktree.updatedAt = wholeSeconds(worktree.updatedAt);
    // The three dates are optional, hence the double dereference: the first reaches the optional,
    // the second its value. A date that isn't set stays unset.
    for (auto* date : {&worktree.reviewedAt, &worktree.mergedAt, &worktree.removedAt}) {
        if (*date) *date = wholeSeconds(**date);
    }
    if (worktree.lastEvidence) keepWholeSeconds(*worktree.lastEvidence);
}
void keepWholeSeconds(CombinedDiffReviewReport& report) {
    report.createdAt = wholeSeconds(report.createdAt);
    // The report carries its own evidence records, each with a time of its own. Rounding the
    // report's date alone would leave those different after a restore.
    for (auto& command : report.commands) keepWholeSeconds(command);
}

/// The roles that get a worktree: the task's, each once, without the chief and the router, who write no
/// code; the implementer alone when none is left.
std::vector<AgentRole> worktreeRoles(const TaskRun& task) {
    std::vector<AgentRole> roles;
    for (const auto role : task.roles) {
        if (role == AgentRole::chief || role == AgentRole::router) continue;
        // Keeps the first occurrence, so the order of the task's roles is kept. Chief,
        // implementer, router, implementer gives the implementer once; chief and router alone give
        // an empty list, which the fallback below fills.
        if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.push_back(role);
    }
    if (roles.empty()) roles.push_back(AgentRole::implementer);
    return roles;
}

// The pointer leads into the hub's list and lasts only until that list changes. Callers that start
// a task copy the worktree into it instead of handing over the pointer.
const ManagedWorktree* worktreeOf(const WorkbenchState& state, const Uuid& id) {
    const auto found = std::find_if(state.managedWorktrees.begin(), state.managedWorktrees.end(),
                                    [&](const ManagedWorktree& worktree) { return worktree.id == id; });
    return found == state.managedWorktrees.end() ? nullptr : &*found;
}

/// A combined review and the status text that announces it.
struct AnnouncedReview {
    CombinedDiffReviewReport report;
    std::string status;
};

/// Builds the combined review of the project since `baseRevision` and keeps it in the project's store.
CombinedDiffReviewReport combinedReview(const WorkbenchServices& services, const CapturedProjectStore& store,
                                        const Uuid& taskID, const std::string& baseRevision, std::stop_token stop) {
    auto report = services.combinedReviewBuilder.build(taskID, store.projectPath, baseRevision, std::move(stop));
    // Done before the save, so that the report returned to the caller equals the one in the store.
    keepWholeSeconds(report);
    // Written to the captured project's store and not through the hub, so the report reaches the
    // project the work started in even if another one is open by now.
    store.save({[&](LocalSQLiteStore& opened) { opened.saveCombinedDiffReviewReport(report); }});
    return report;
}

}  // namespace

// ---- planning ------------------------------------------------------------------------------------------

void WorkspaceController::prepareManagedWorktrees() {
    const auto& state = m_hub.state();
    const auto& lifecycle = m_hub.services().worktreeLifecycle;
    const auto taskID = state.taskRun.id;
    std::vector<ManagedWorktree> planned;
    for (const auto role : worktreeRoles(state.taskRun)) {
        // The record is planned first and compared afterwards, because the check below needs the
        // project root that the plan put in it, which is not assumed to equal the selected path.
        auto worktree = lifecycle.plan(taskID, role, state.selectedProjectPath);
        // Task, project root and role identify a worktree here. Its status isn't looked at, so a
        // listed worktree at any stage still counts and the role gets no second one. A repeated
        // call therefore adds only roles that are new to the task.
        const bool alreadyPlanned =
            std::any_of(state.managedWorktrees.begin(), state.managedWorktrees.end(), [&](const ManagedWorktree& kept) {
                return kept.taskID == taskID && kept.projectRoot == worktree.projectRoot && kept.role == role;
            });
        if (alreadyPlanned) continue;
        keepWholeSeconds(worktree);
        planned.push_back(std::move(worktree));
    }
    if (planned.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(worktreesAlreadyPlannedMessage));
        return;
    }
    // All new records go in with one update. They are copied because the list is needed again for
    // the saves and for the count in the status text.
    m_hub.update<WorkbenchField::managedWorktrees>([&](std::vector<ManagedWorktree>& worktrees) {
        worktrees.insert(worktrees.end(), planned.begin(), planned.end());
    });
    for (const auto& worktree : planned) {
        enqueueRecordSave(m_hub, "saveManagedWorktree", &LocalSQLiteStore::saveManagedWorktree, worktree);
    }
    m_hub.set<WorkbenchField::statusMessage>("Planned " + std::to_string(planned.size()) +
                                             " managed worktree(s); creation remains explicit");
}

// ---- lifecycle steps -----------------------------------------------------------------------------------

void WorkspaceController::createManagedWorktree(const Uuid& worktreeID) {
    // Each lifecycle step below is a small function that takes its own copy of the worktree and
    // returns the updated record. The gate, the one-step-at-a-time rule, the saving and the status
    // text are left to runWorktreeOperation, so a new step needs only its call here.
    runWorktreeOperation(worktreeID, [](const WorktreeLifecycleManager& lifecycle, ManagedWorktree worktree,
                                        std::stop_token stop) { return lifecycle.create(std::move(worktree), stop); });
}

void WorkspaceController::inspectManagedWorktree(const Uuid& worktreeID) {
    runWorktreeOperation(worktreeID, [](const WorktreeLifecycleManager& lifecycle, ManagedWorktree worktree,
                                        std::stop_token stop) { return lifecycle.inspect(std::move(worktree), stop); });
}

void WorkspaceController::reviewManagedWorktree(const Uuid& worktreeID) {
    runWorktreeOperation(worktreeID, [](const WorktreeLifecycleManager& lifecycle, ManagedWorktree worktree,
                                        std::stop_token stop) { return lifecycle.review(std::move(worktree), stop); });
}

void WorkspaceController::commitManagedWorktree(const Uuid& worktreeID) {
    runWorktreeOperation(worktreeID,
                         [](const WorktreeLifecycleManager& lifecycle, ManagedWorktree worktree, std::stop_token stop) {
                             return lifecycle.commitReviewed(std::move(worktree), stop);
                         });
}

void WorkspaceController::mergeManagedWorktree(const Uuid& worktreeID) {
    runWorktreeOperation(worktreeID, [](const WorktreeLifecycleManager& lifecycle, ManagedWorktree worktree,
                                        std::stop_token stop) { return lifecycle.merge(std::move(worktree), stop); });
}

void WorkspaceController::prepareWorktreeRemoval(const Uuid& worktreeID) {
    const auto& state = m_hub.state();
    const auto* worktree = worktreeOf(state, worktreeID);
    // The listing reads the worktree like a step does, so it waits for the step in flight.
    if (worktree == nullptr || state.worktreeOperationIDs.contains(worktreeID)) return;
    // Shares the set that the lifecycle steps use, so while the listing is being made no step can
    // start on this worktree, and the other way round. Set before the task starts, so a second
    // click already finds it.
    m_hub.update<WorkbenchField::worktreeOperationIDs>([&](WorkbenchIDSet& ids) { ids.insert(worktreeID); });
    m_hub.tasks().start<WorktreeRemovalPreview>(
        [services = m_hub.sharedServices(), worktree = *worktree](std::stop_token stop) {
            return WorktreeRemovalPreview{worktree.id, services->worktreeLifecycle.removalListing(worktree, stop)};
        },
        [this, worktreeID](WorktreeRemovalPreview preview) {
            // Releases the worktree for the next step. While the id stays in the set, each further
            // listing or step on this worktree returns without effect.
            m_hub.update<WorkbenchField::worktreeOperationIDs>([&](WorkbenchIDSet& ids) { ids.erase(worktreeID); });
            // The hub holds one preview at a time, so this replaces a listing made for another
            // worktree, which can then no longer confirm that one's removal.
            m_hub.set<WorkbenchField::worktreeRemovalPreview>(std::move(preview));
        });
}

void WorkspaceController::removeManagedWorktree(const Uuid& worktreeID) {
    const auto& state = m_hub.state();
    // Checked before the gate: the agent's work in that folder would go with it.
    if (std::any_of(state.externalAgentSessions.begin(), state.externalAgentSessions.end(),
                    [&](const ExternalAgentSession& session) {
                        return session.worktreeID == worktreeID &&
                               session.status() == CodexAppServerTranscriptStatus::running;
                    })) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(stopAgentBeforeRemovalMessage));
        return;
    }
    // Only the listing the user saw for this worktree is confirmed: removal deletes no ignored file it did
    // not show, and refuses when the worktree holds more or other entries by now.
    std::optional<std::string> confirmed;
    // A preview of another worktree is passed over, and so is an empty fingerprint. In both cases
    // nothing is confirmed and the removal itself is told so, instead of being stopped here.
    if (const auto& preview = state.worktreeRemovalPreview; preview && preview->worktreeID == worktreeID) {
        if (!preview->listing.fingerprint.empty()) confirmed = preview->listing.fingerprint;
    }
    // The fingerprint is captured by value because the step runs later as a task, when the preview
    // in the hub may have been replaced or cleared.
    runWorktreeOperation(worktreeID, [confirmed](const WorktreeLifecycleManager& lifecycle, ManagedWorktree worktree,
                                                 std::stop_token stop) {
        return lifecycle.remove(std::move(worktree), confirmed, stop);
    });
}

// Common path of the lifecycle steps: pass the capability gate, mark the worktree as busy, run the
// step in a task, land its record, and review the combined diff after a merge. The record and the
// review arrive separately, so the worktree is free again while the review is still being built.
void WorkspaceController::runWorktreeOperation(const Uuid& worktreeID, WorktreeOperation operation) {
    if (!m_hub.pipeline().requireApprovedCapabilityPreflight()) return;
    const auto& state = m_hub.state();
    const auto* worktree = worktreeOf(state, worktreeID);
    // One step at a time on a worktree; a second request waits for nothing and says nothing.
    if (worktree == nullptr || state.worktreeOperationIDs.contains(worktreeID)) return;
    // Set before the task is started and cleared in applyWorktreeRecord, when the step's record
    // lands.
    m_hub.update<WorkbenchField::worktreeOperationIDs>([&](WorkbenchIDSet& ids) { ids.insert(worktreeID); });
    m_hub.set<WorkbenchField::statusMessage>("Running " + enumString(worktree->role) +
                                             " worktree lifecycle operation...");

    // The step's record lands as soon as the step ends; a merge's combined review follows it. Both are kept
    // in the project the step started in, also when a switch drops them here.
    auto landRecord = m_hub.tasks().deliverer<ManagedWorktree>(
        [this](ManagedWorktree returned) { applyWorktreeRecord(std::move(returned)); });
    // The task works on captured copies: shared services, the store of the current project, the
    // task id and the worktree. It must not read the hub's state, which may belong to another
    // project by the time it runs.
    m_hub.tasks().start<std::optional<AnnouncedReview>>(
        [services = m_hub.sharedServices(), store = CapturedProjectStore::of(m_hub), taskID = state.taskRun.id,
         worktree = *worktree, operation = std::move(operation),
         landRecord = std::move(landRecord)](std::stop_token stop) -> std::optional<AnnouncedReview> {
            auto returned = operation(services->worktreeLifecycle, worktree, stop);
            keepWholeSeconds(returned);
            // Stored before it is delivered, so the outcome of the step is on record even when the
            // delivery to the hub is dropped by a project switch.
            store.save({[&](LocalSQLiteStore& opened) { opened.saveManagedWorktree(returned); }});
            // Passes a copy, as the status, base revision and message of the record are still read
            // below.
            landRecord(returned);
            // The test is on the returned status and not on which step ran, so any step that hands
            // back a merged record with a base revision is followed by a review. A stop request
            // skips the review but not the record, which has been saved already.
            if (returned.status != ManagedWorktreeStatus::merged || !returned.baseRevision || stop.stop_requested()) {
                return std::nullopt;
            }
            auto report = combinedReview(*services, store, taskID, *returned.baseRevision, stop);
            // Starts with the step's own message, because this text replaces it in the status
            // line. With "Merged." and a failed report it reads "Merged. Combined diff review
            // needs attention."
            auto status = returned.message +
                          (report.passed ? " Combined diff review passed." : " Combined diff review needs attention.");
            return AnnouncedReview{std::move(report), std::move(status)};
        },
        [this](std::optional<AnnouncedReview> reviewed) {
            // No review was made, so the status text set by the step's record stays in place.
            if (!reviewed) return;
            m_hub.set<WorkbenchField::combinedDiffReview>(reviewed->report);
            // Saved again behind the writer's queue, so that it stays the newest report.
            enqueueRecordSave(m_hub, "saveCombinedDiffReviewReport", &LocalSQLiteStore::saveCombinedDiffReviewReport,
                              std::move(reviewed->report));
            m_hub.set<WorkbenchField::statusMessage>(std::move(reviewed->status));
        });
}

void WorkspaceController::applyWorktreeRecord(ManagedWorktree returned) {
    const auto worktreeID = returned.id;
    m_hub.update<WorkbenchField::managedWorktrees>([&](std::vector<ManagedWorktree>& worktrees) {
        // Replaces the record with the same id where it stands, so the list keeps its order. If
        // the id is no longer listed, nothing is added, but the save below still takes place.
        for (auto& worktree : worktrees) {
            if (worktree.id == worktreeID) worktree = returned;
        }
    });
    // From here on a new step may start on this worktree. The list already holds the returned
    // record at this point, so that step begins from the latest one.
    m_hub.update<WorkbenchField::worktreeOperationIDs>([&](WorkbenchIDSet& ids) { ids.erase(worktreeID); });
    // The listing was made of the worktree before this step.
    if (const auto& preview = m_hub.state().worktreeRemovalPreview; preview && preview->worktreeID == worktreeID) {
        m_hub.set<WorkbenchField::worktreeRemovalPreview>(std::nullopt);
    }
    // Taken out before the record is moved into the save. The text is set last and replaces the
    // "Running" text from the start of the step.
    auto message = returned.message;
    enqueueRecordSave(m_hub, "saveManagedWorktree", &LocalSQLiteStore::saveManagedWorktree, std::move(returned));
    m_hub.set<WorkbenchField::statusMessage>(std::move(message));
}

// ---- combined review -----------------------------------------------------------------------------------

void WorkspaceController::reviewCombinedDiff() {
    if (!m_hub.pipeline().requireApprovedCapabilityPreflight()) return;
    const auto& state = m_hub.state();
    // Pointers into the hub's list, which serve only to find the baseline. The revision is copied
    // out before the first change to the hub, and the task gets that copy.
    std::vector<const ManagedWorktree*> merged;
    for (const auto& worktree : state.managedWorktrees) {
        // Goes by the merge date and not by the status, so a worktree that has moved on to a later
        // status since its merge still counts.
        if (worktree.taskID == state.taskRun.id && worktree.mergedAt) merged.push_back(&worktree);
    }
    // Creation times are kept in whole seconds, so worktrees planned together often tie. The
    // stable sort then leaves them in list order, which makes the choice of the first one
    // repeatable.
    std::stable_sort(merged.begin(), merged.end(), [](const ManagedWorktree* left, const ManagedWorktree* right) {
        return left->createdAt < right->createdAt;
    });
    // The earliest merged worktree's base, else the baseline the roster recorded for this very path.
    std::optional<std::string> baseline;
    // Only the earliest merged worktree is asked. If it has no base revision, the roster's
    // baseline is used and not the base of a later worktree, which could leave out changes merged
    // before it.
    if (!merged.empty() && merged.front()->baseRevision) {
        baseline = merged.front()->baseRevision;
    } else {
        const auto entry = std::find_if(
            state.orchestrationProjects.begin(), state.orchestrationProjects.end(),
            [&](const OrchestrationProject& project) { return project.path == state.selectedProjectPath; });
        if (entry != state.orchestrationProjects.end()) baseline = entry->baselineRevision;
    }
    // An absent and an empty baseline are refused alike, so the dereference in the capture below
    // always has a value.
    if (!baseline || baseline->empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(noCombinedReviewBaselineMessage));
        return;
    }
    m_hub.set<WorkbenchField::statusMessage>(std::string(reviewingCombinedDiffMessage));
    // The baseline and task id are fixed at this moment, so later changes to the worktree list or
    // the roster don't alter the range under review.
    m_hub.tasks().start<CombinedDiffReviewReport>(
        [services = m_hub.sharedServices(), store = CapturedProjectStore::of(m_hub), taskID = state.taskRun.id,
         baseline = *baseline](std::stop_token stop) {
            return combinedReview(*services, store, taskID, baseline, std::move(stop));
        },
        [this](CombinedDiffReviewReport report) {
            // Built before the report is moved into the save further down, since it needs the
            // number of changed files.
            const auto status = report.passed ? "Combined diff review passed for " +
                                                    std::to_string(report.changedFiles.size()) + " file(s)"
                                              : std::string(combinedReviewNeedsAttentionMessage);
            m_hub.set<WorkbenchField::combinedDiffReview>(report);
            enqueueRecordSave(m_hub, "saveCombinedDiffReviewReport", &LocalSQLiteStore::saveCombinedDiffReviewReport,
                              std::move(report));
            m_hub.set<WorkbenchField::statusMessage>(status);
        });
}

}  // namespace tolvarine
