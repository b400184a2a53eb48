// The store's operations on the goal-plan tables: revisions with their goals and planned tasks, the
// committed plan transition, update proposals, model selections, check results, checkpoints and coding
// plans.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "planning/ModelSelectionRecord.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskCheckResult.hpp"
#include "planning/TaskCheckpoint.hpp"
#include "planning/TaskUpdateProposal.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

// Takes no lock and opens no transaction; both callers do so first. It only adds or replaces rows:
// a goal or task dropped from a revision saved again keeps its own row.
void LocalSQLiteStore::upsertPlanRevisionRows(const PlanRevision& revision) {
    upsert(tables::planRevisions, revision.id.text(), json::encode(revision));
    // Goal rows are keyed by goal id, so revisions that share a goal share its row and the last
    // save wins. Retention therefore spares goals that a remaining revision still lists.
    for (const auto& goal : revision.goals) upsert(tables::goalSpecs, goal.id.text(), json::encode(goal));
    for (const auto& task : revision.tasks) upsert(tables::plannedTasks, task.id.text(), json::encode(task));
}

void LocalSQLiteStore::savePlanRevision(const PlanRevision& revision) {
    auto guard = lock();
    // The revision never stands without its goals and tasks, nor they without it.
    inTransaction([&] { upsertPlanRevisionRows(revision); });
    // Runs after the transaction, still under the lock. With `false` the rule opens a transaction
    // for each revision it removes, so a failure there does not undo the save.
    enforcePlanRevisionRetention(revision.taskID, false);
}

std::vector<PlanRevision> LocalSQLiteStore::fetchPlanRevisions() {
    return fetchDocuments<PlanRevision>(tables::planRevisions);
}

// The old revision, the new one, the resolved proposal and the trimming succeed or fail together.
void LocalSQLiteStore::activatePlanRevision(const std::optional<PlanRevision>& superseded, const PlanRevision& active,
                                            const std::optional<TaskUpdateProposal>& resolvedProposal) {
    auto guard = lock();
    inTransaction([&] {
        // Rewrites just the revision's row; its goal and task rows stay as first saved.
        if (superseded) upsert(tables::planRevisions, superseded->id.text(), json::encode(*superseded));
        upsertPlanRevisionRows(active);
        if (resolvedProposal) {
            upsert(tables::taskUpdateProposals, resolvedProposal->id.text(), json::encode(*resolvedProposal));
        }
        // Must follow the writes above, since the rule reads the stored states. If the superseded
        // revisions were exactly at the limit, the one written above makes one too many, and the
        // oldest goes unless a pending proposal or an attempted checkpoint holds it. `true` makes
        // the rule delete within this transaction.
        enforcePlanRevisionRetention(active.taskID, true);
        enforceTaskUpdateProposalRetention(active.taskID);
    });
}

// Pending proposals are not trimmed. The others of the same task compete by resolution time, or
// creation time if they have none, and those beyond the limit are deleted.
void LocalSQLiteStore::saveTaskUpdateProposal(const TaskUpdateProposal& proposal) {
    auto guard = lock();
    asOneWrite([&] { upsert(tables::taskUpdateProposals, proposal.id.text(), json::encode(proposal)); });
    enforceTaskUpdateProposalRetention(proposal.taskID);
}

std::vector<TaskUpdateProposal> LocalSQLiteStore::fetchTaskUpdateProposals() {
    return fetchDocuments<TaskUpdateProposal>(tables::taskUpdateProposals);
}

void LocalSQLiteStore::saveModelSelectionRecord(const ModelSelectionRecord& record) {
    saveDocument(tables::modelSelectionRecords, record.id, record);
}
std::vector<ModelSelectionRecord> LocalSQLiteStore::fetchModelSelectionRecords() {
    return fetchDocuments<ModelSelectionRecord>(tables::modelSelectionRecords);
}

// Check results, like model selections and planned tasks, are deleted along with their revision
// when retention removes it.
void LocalSQLiteStore::saveTaskCheckResult(const TaskCheckResult& result) {
    saveDocument(tables::taskCheckResults, result.id, result);
}
std::vector<TaskCheckResult> LocalSQLiteStore::fetchTaskCheckResults() {
    return fetchDocuments<TaskCheckResult>(tables::taskCheckResults);
}

// A checkpoint with an attempt id protects its revision from retention; one without is deleted
// with the revision.
void LocalSQLiteStore::saveTaskCheckpoint(const TaskCheckpoint& checkpoint) {
    saveDocument(tables::taskCheckpoints, checkpoint.id, checkpoint);
}
std::vector<TaskCheckpoint> LocalSQLiteStore::fetchTaskCheckpoints() {
    return fetchDocuments<TaskCheckpoint>(tables::taskCheckpoints);
}

// Plan retention does not touch this table, so coding plans outlive removed revisions.
void LocalSQLiteStore::saveMultiAgentCodingPlan(const MultiAgentCodingPlan& plan) {
    saveDocument(tables::multiAgentCodingPlans, plan.id, plan);
}
std::vector<MultiAgentCodingPlan> LocalSQLiteStore::fetchMultiAgentCodingPlans() {
    return fetchDocuments<MultiAgentCodingPlan>(tables::multiAgentCodingPlans);
}

}  // namespace tolvarine
