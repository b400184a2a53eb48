/*
 * Turns a workbench state into the ordered list of record saves that writes it to the store. A
 * field named in the unloaded set is not written, because what the state holds for it did not come
 * from the store and could overwrite good data. Lists give one save per element and absent
 * optionals give none. Plan revisions come near the end, since the set of kept revision ids
 * gathered there decides which check results, checkpoints, proposals and model selections may
 * follow.
 */
#include "state/WorkbenchStateSave.hpp"

#include "state/WorkbenchState.hpp"
#include "store/SaveBatch.hpp"

#include <algorithm>
#include <set>

namespace tolvarine {
namespace {

using F = WorkbenchField;

/// Adds one save per element of the list, in list order.
template <typename Record>
void addEach(WorkbenchRecordSaves& saves, std::string_view operation, void (SaveBatch::*save)(const Record&),
             const std::vector<Record>& records) {
    for (const auto& record : records) saves.add(operation, save, record);
}

template <typename Record>
void addIfPresent(WorkbenchRecordSaves& saves, std::string_view operation, void (SaveBatch::*save)(const Record&),
                  const std::optional<Record>& record) {
    // An absent record adds nothing: it is no request to delete what the store holds.
    if (record) saves.add(operation, save, *record);
}

}  // namespace

// Only builds the list from the state, which it does not change. The supervisorSnapshot callback
// adds its own saves to the same list and must not be empty, since calling an empty std::function
// throws.
WorkbenchRecordSaves WorkbenchStateSave::records(const WorkbenchState& state, const WorkbenchFieldSet& unloaded,
                                                 const std::function<void(WorkbenchRecordSaves&)>& supervisorSnapshot) {
    WorkbenchRecordSaves saves;
    // True only when none of the given fields is unloaded. With externalAgentSessions unloaded, a
    // check on supervisorSnapshot, queuedExternalAgentFollowUps and externalAgentSessions together
    // is false, while a check on supervisorSnapshot alone is true.
    const auto loaded = [&](std::initializer_list<WorkbenchField> fields) {
        return std::none_of(fields.begin(), fields.end(),
                            [&](WorkbenchField field) { return unloaded.contains(field); });
    };

    // The task run, context pack, verification report and model settings are not optional in the
    // state, so being loaded is the sole condition: default values are written as well.
    if (loaded({F::taskRun})) saves.add("saveTaskRun", &SaveBatch::saveTaskRun, state.taskRun);
    if (loaded({F::contextPack})) saves.add("saveContextPack", &SaveBatch::saveContextPack, state.contextPack);
    if (loaded({F::verificationReport})) {
        saves.add("saveVerificationReport", &SaveBatch::saveVerificationReport, state.verificationReport);
    }
    // An empty list adds no save, so elements removed from the state are not removed from the
    // store by this step.
    if (loaded({F::syncRecords})) addEach(saves, "saveSyncRecord", &SaveBatch::saveSyncRecord, state.syncRecords);
    if (loaded({F::customModels})) {
        addEach(saves, "saveUserModelEndpoint", &SaveBatch::saveUserModelEndpoint, state.customModels);
    }
    if (loaded({F::roleModelBindings})) {
        addEach(saves, "saveRoleModelBinding", &SaveBatch::saveRoleModelBinding, state.roleModelBindings);
    }
    // The store keeps one settings row: writing defaults made after a failed read would delete the user's.
    if (loaded({F::projectModelSettings})) {
        saves.add("saveProjectModelSettings", &SaveBatch::saveProjectModelSettings, state.projectModelSettings);
    }
    if (loaded({F::diffReviewReport})) {
        addIfPresent(saves, "saveDiffReviewReport", &SaveBatch::saveDiffReviewReport, state.diffReviewReport);
    }
    if (loaded({F::diffReviewComments})) {
        addEach(saves, "saveDiffReviewComment", &SaveBatch::saveDiffReviewComment, state.diffReviewComments);
    }
    // The trace count is read by the writer after the batch.
    if (state.executionRun && loaded({F::executionRun})) {
        saves.add("saveExecutionRun", &SaveBatch::saveExecutionRun, *state.executionRun);
        // An evaluation is written only beside its run.
        if (loaded({F::runEvaluation})) {
            // The evaluation has its own loaded check: when it alone is unloaded, the run is still
            // written without it.
            addIfPresent(saves, "saveRunEvaluation", &SaveBatch::saveRunEvaluation, state.runEvaluation);
        }
    }
    if (loaded({F::regressionCases})) {
        addEach(saves, "saveRegressionCase", &SaveBatch::saveRegressionCase, state.regressionCases);
    }
    if (loaded({F::pullRequestRecord})) {
        addIfPresent(saves, "savePullRequestRecord", &SaveBatch::savePullRequestRecord, state.pullRequestRecord);
    }
    if (loaded({F::remoteReviewComments})) {
        addEach(saves, "saveRemoteReviewComment", &SaveBatch::saveRemoteReviewComment, state.remoteReviewComments);
    }
    if (loaded({F::promptAssembly})) {
        addIfPresent(saves, "savePromptAssembly", &SaveBatch::savePromptAssembly, state.promptAssembly);
    }
    if (loaded({F::harnessReport})) {
        addIfPresent(saves, "saveHarnessExecutionReport", &SaveBatch::saveHarnessExecutionReport, state.harnessReport);
    }
    if (loaded({F::multiAgentPlan})) {
        addIfPresent(saves, "saveMultiAgentCodingPlan", &SaveBatch::saveMultiAgentCodingPlan, state.multiAgentPlan);
    }
    if (loaded({F::chiefBrief})) {
        addIfPresent(saves, "saveProjectChiefBrief", &SaveBatch::saveProjectChiefBrief, state.chiefBrief);
    }
    if (loaded({F::chiefDecisionLedger})) {
        addIfPresent(saves, "saveChiefDecisionLedger", &SaveBatch::saveChiefDecisionLedger, state.chiefDecisionLedger);
    }
    if (loaded({F::appServerTranscript})) {
        addIfPresent(saves, "saveCodexAppServerTranscript", &SaveBatch::saveCodexAppServerTranscript,
                     state.appServerTranscript);
    }
    if (loaded({F::claudeCodeTranscript})) {
        addIfPresent(saves, "saveClaudeCodeSessionTranscript", &SaveBatch::saveClaudeCodeSessionTranscript,
                     state.claudeCodeTranscript);
    }
    if (loaded({F::managedWorktrees})) {
        addEach(saves, "saveManagedWorktree", &SaveBatch::saveManagedWorktree, state.managedWorktrees);
    }
    if (loaded({F::combinedDiffReview})) {
        addIfPresent(saves, "saveCombinedDiffReviewReport", &SaveBatch::saveCombinedDiffReviewReport,
                     state.combinedDiffReview);
    }
    if (loaded({F::externalAgentSessions})) {
        addEach(saves, "saveExternalAgentSession", &SaveBatch::saveExternalAgentSession, state.externalAgentSessions);
    }
    // Rebuilt from the sessions and their queues: without either, the rebuilt snapshot would hide the stored one.
    if (loaded({F::supervisorSnapshot, F::queuedExternalAgentFollowUps, F::externalAgentSessions})) {
        // Called at most once, after the session saves have been added, so whatever it adds comes
        // behind them in the list.
        supervisorSnapshot(saves);
    }
    if (loaded({F::orchestrationProjects})) {
        addEach(saves, "saveOrchestrationProject", &SaveBatch::saveOrchestrationProject, state.orchestrationProjects);
    }
    if (loaded({F::crossProjectPlan})) {
        addIfPresent(saves, "saveCrossProjectOrchestrationPlan", &SaveBatch::saveCrossProjectOrchestrationPlan,
                     state.crossProjectPlan);
    }
    if (loaded({F::knowledgeSources})) {
        addEach(saves, "saveKnowledgeSource", &SaveBatch::saveKnowledgeSource, state.knowledgeSources);
    }
    if (loaded({F::knowledgeCards})) {
        addEach(saves, "saveKnowledgeCard", &SaveBatch::saveKnowledgeCard, state.knowledgeCards);
    }
    if (loaded({F::knowledgeLinks})) {
        addEach(saves, "saveKnowledgeLink", &SaveBatch::saveKnowledgeLink, state.knowledgeLinks);
    }
    if (loaded({F::knowledgeSnapshot})) {
        addIfPresent(saves, "saveKnowledgeSnapshot", &SaveBatch::saveKnowledgeSnapshot, state.knowledgeSnapshot);
    }

    // A proposed revision is not written, nor anything that points only at it.
    std::set<Uuid> keptRevisionIDs;
    // Every state other than proposed counts as kept.
    const auto kept = [](const PlanRevision& revision) { return revision.state != PlanRevisionState::proposed; };
    for (const auto& revision : state.goalPlanHistory) {
        if (!kept(revision)) continue;
        // The id is noted before the loaded check, so a revision present in the state still
        // vouches for the records that point at it even when the history itself is not to be
        // written.
        keptRevisionIDs.insert(revision.id);
        if (loaded({F::goalPlanHistory})) saves.add("savePlanRevision", &SaveBatch::savePlanRevision, revision);
    }
    // The current revision may be missing from the history, so its id is added separately; the set
    // ignores a duplicate. With a history of A, kept, and B, proposed, and a kept current revision
    // C, the set ends as A and C.
    if (state.goalPlanRevision && kept(*state.goalPlanRevision)) {
        keptRevisionIDs.insert(state.goalPlanRevision->id);
        // Also in the history, it is written twice; this later write is the one that stays.
        if (loaded({F::goalPlanRevision})) {
            saves.add("savePlanRevision", &SaveBatch::savePlanRevision, *state.goalPlanRevision);
        }
    }
    // Must be used only after both steps above have filled the set. An id found in neither the
    // history nor the current revision fails just like a proposed one, so with A and C kept, a
    // record pointing at B or at an unknown id is left out.
    const auto pointsAtKept = [&](const Uuid& revisionID) { return keptRevisionIDs.contains(revisionID); };
    if (loaded({F::taskCheckResults})) {
        for (const auto& result : state.taskCheckResults) {
            // The revision saves were added earlier, so a result follows its revision in the list
            // whenever that revision is written in this batch.
            if (pointsAtKept(result.planRevisionID)) {
                saves.add("saveTaskCheckResult", &SaveBatch::saveTaskCheckResult, result);
            }
        }
    }
    if (loaded({F::taskCheckpoints})) {
        for (const auto& checkpoint : state.taskCheckpoints) {
            if (pointsAtKept(checkpoint.planRevisionID)) {
                saves.add("saveTaskCheckpoint", &SaveBatch::saveTaskCheckpoint, checkpoint);
            }
        }
    }
    if (loaded({F::taskUpdateProposals})) {
        for (const auto& proposal : state.taskUpdateProposals) {
            // A proposal is judged by the revision it starts from: it is written while still a
            // proposal, as long as that base is kept.
            if (pointsAtKept(proposal.baseRevisionID)) {
                saves.add("saveTaskUpdateProposal", &SaveBatch::saveTaskUpdateProposal, proposal);
            }
        }
    }
    if (loaded({F::modelSelectionRecords})) {
        for (const auto& record : state.modelSelectionRecords) {
            // Records are filtered one by one, so a list that mixes kept and proposed revisions is
            // written in part, with its order preserved.
            if (pointsAtKept(record.planRevisionID)) {
                saves.add("saveModelSelectionRecord", &SaveBatch::saveModelSelectionRecord, record);
            }
        }
    }
    return saves;
}

}  // namespace tolvarine
