/*
 * Commits plan transitions through PlanTransitionCommitter: an optional superseded revision, the
 * revision that becomes active, an optional resolved proposal and the store to write to. The tests
 * hold it to all or nothing, with the clearing of old records counted in: a failure there undoes
 * the whole commit, whereas a plain savePlanRevision keeps its revision. Triggers planted through
 * the raw connection provoke the failures, and a copy of all table contents taken beforehand shows
 * that nothing moved.
 */
#include "FixedClock.hpp"
#include "PlanStoreFixtures.hpp"
#include "TemporaryDirectory.hpp"
#include "store/LocalSQLiteStore.hpp"

#include "foundation/TolvarineError.hpp"
#include "planning/PlanReconciler.hpp"
#include "planning/PlanTransitionCommitter.hpp"
#include "planning/PlanTransitionPersistenceError.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

struct PlanTransitionCommit : ::testing::Test {
    TemporaryDirectory folder;
    std::string path = (folder.path() / "tolvarine.sqlite").string();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(planTime + std::chrono::hours(24));
    LocalSQLiteStore store{path, clock};
    RawDatabase raw{path};
    Uuid taskID = Uuid::random();

    std::int64_t rows(const std::string& table) const { return raw.integer("SELECT count(*) FROM " + table + ";"); }
    bool has(const std::string& table, const Uuid& id) const {
        return raw.integer("SELECT count(*) FROM " + table + " WHERE id = ?;", {id.text()}) == 1;
    }
    // Reads the revision from its own row and not through a fetch, so one revision can be checked
    // while others lie in the table.
    PlanRevision stored(const Uuid& id) const {
        return json::decode<PlanRevision>(
            json::parse(raw.text("SELECT payload FROM plan_revisions WHERE id = ?;", {id.text()})));
    }

    /// `count` superseded revisions of the task older than everything else, each with its members.
    std::vector<PlanRevision> saveSuperseded(int count, int firstMinute = 0) {
        std::vector<PlanRevision> revisions;
        for (int i = 0; i < count; ++i) {
            // One task each, which the count of planned tasks after the big commit relies on.
            auto revision = chainRevision(taskID, 1, PlanRevisionState::superseded,
                                          planTime + std::chrono::minutes(firstMinute + i));
            store.savePlanRevision(revision);
            const auto members = RevisionMembers::of(revision);
            store.saveTaskCheckResult(members.check);
            store.saveTaskCheckpoint(members.checkpoint);
            store.saveModelSelectionRecord(members.selection);
            revisions.push_back(std::move(revision));
        }
        return revisions;
    }
};

TEST_F(PlanTransitionCommit, AFirstActivationWritesTheRevisionWithItsGoalsAndTasks) {
    auto active = chainRevision(taskID, 3, PlanRevisionState::active);
    active.activatedAt = planTime;
    const auto committed = PlanTransitionCommitter().commit(std::nullopt, active, std::nullopt, &store);
    EXPECT_EQ(committed, (CommittedPlanTransition{std::nullopt, active, std::nullopt}));
    EXPECT_EQ(store.fetchPlanRevisions(), std::vector{active});
    EXPECT_EQ(rows("goal_specs"), 1);
    EXPECT_EQ(rows("planned_tasks"), 3);
    EXPECT_EQ(rows("task_update_proposals"), 0);
}

TEST_F(PlanTransitionCommit, WithoutAStoreNothingChanges) {
    try {
        PlanTransitionCommitter().commit(std::nullopt, chainRevision(taskID, 1), std::nullopt, nullptr);
        // Reached only when commit returns. ADD_FAILURE records that without throwing, so the
        // table check below still runs.
        ADD_FAILURE() << "no error";
    } catch (const PlanTransitionPersistenceError& error) {
        EXPECT_EQ(error.kind(), PlanTransitionPersistenceError::Kind::stateStoreUnavailable);
        EXPECT_STREQ(error.what(), "The local state store is unavailable; the plan state was not changed.");
    }
    // The fixture's store is open but was not passed in, so its table has to stay empty.
    EXPECT_EQ(rows("plan_revisions"), 0);
}

TEST_F(PlanTransitionCommit, AnApprovedUpdateReachesTheStoreAsOneTransition) {
    auto current = chainRevision(taskID, 2, PlanRevisionState::active);
    PlanTransitionCommitter().commit(std::nullopt, current, std::nullopt, &store);
    const FixedClock approvalTime(planTime + std::chrono::hours(1));
    // The plan is checked for binding drift against an empty snapshot, which must yield an update
    // proposal; the ASSERT below stops the test before a missing one is dereferenced.
    const auto reconciliation =
        PlanReconciler(&approvalTime)
            .reconcile(current, KnowledgeSnapshot{}, nullptr, {}, TaskCheckTrigger::bindingDrift, std::nullopt);
    ASSERT_TRUE(reconciliation.updateProposal);
    store.saveTaskUpdateProposal(*reconciliation.updateProposal);

    const auto approval = PlanReconciler(&approvalTime).approve(*reconciliation.updateProposal, current, {});
    const auto committed =
        PlanTransitionCommitter().commit(approval.superseded, approval.active, approval.proposal, &store);
    EXPECT_EQ(committed, (CommittedPlanTransition{approval.superseded, approval.active, approval.proposal}));
    // Saved under its old id with a new state, so the row was replaced and not added.
    EXPECT_EQ(stored(current.id).state, PlanRevisionState::superseded);
    EXPECT_EQ(stored(approval.active.id), approval.active);
    EXPECT_EQ(store.fetchTaskUpdateProposals(), std::vector{approval.proposal});
    // The replacement carried the tasks over under their ids: their rows now belong to the new revision.
    for (const auto& task : approval.active.tasks) {
        EXPECT_EQ(json::parse(raw.text("SELECT payload FROM planned_tasks WHERE id = ?;", {task.id.text()})),
                  json::encode(task));
    }
}

TEST_F(PlanTransitionCommit, AFailureAtAnyStepLeavesTheStoreExactlyAsItWas) {
    // 51 superseded revisions, an active one of six tasks, 100 resolved proposals and a pending one: the
    // commit supersedes the active revision and activates a new one, approves a proposal, and its retention
    // removes the two oldest revisions and the oldest resolved proposal.
    const auto old = saveSuperseded(51);
    // Made after the 51 old ones (minutes 0 to 50), so once superseded it is the newest of 52 and
    // stays, while old[0] and old[1] are over the limit of 50.
    auto current = chainRevision(taskID, 6, PlanRevisionState::active, planTime + std::chrono::hours(1));
    store.savePlanRevision(current);
    for (int i = 0; i < 100; ++i) {
        // The index goes round the 51 old revisions as bases. Being resolved, these proposals
        // protect none of them, so the oldest can still go.
        auto resolved = proposalAgainst(old[i % 51], {}, std::nullopt, planTime + std::chrono::minutes(i));
        resolved.state = TaskUpdateProposalState::rejected;
        resolved.resolvedAt = resolved.createdAt;
        store.saveTaskUpdateProposal(resolved);
    }
    const auto pending = proposalAgainst(current);
    store.saveTaskUpdateProposal(pending);

    const FixedClock approvalTime(planTime + std::chrono::hours(2));
    const auto approval = PlanReconciler(&approvalTime).approve(pending, current, {});
    auto next = approval.active;
    // The replacement takes over the six tasks under their ids. These two are new, so the commit
    // both overwrites task rows and adds some.
    for (int i = 0; i < 2; ++i)
        next.tasks.push_back(plannedTask("Extra " + std::to_string(i), PlannedTaskKind::review, next.goals[0].id, {},
                                         {}, AgentRole::reviewer));
    next = PlanRevision::make(next);
    const auto fifth = next.tasks[4].id.text();

    struct Step {
        const char* name;
        std::string event;
        std::string table;
        std::string condition = "1";
        std::string raise = "ABORT";
    };
    // The superseded revision already has a row, yet its step waits for an INSERT: the store
    // replaces a row by inserting over it, so the trigger fires. A condition of 1 refuses the
    // first row met in the table. The fifth task appears twice because ROLLBACK has already ended
    // the transaction when the error reaches the store, and the outcome must be the same.
    const std::vector<Step> steps = {
        {"the superseded revision", "INSERT", "plan_revisions", "NEW.id = '" + current.id.text() + "'", "ABORT"},
        {"the active revision", "INSERT", "plan_revisions", "NEW.id = '" + next.id.text() + "'", "ABORT"},
        {"a goal", "INSERT", "goal_specs", "1", "ABORT"},
        {"the fifth task", "INSERT", "planned_tasks", "NEW.id = '" + fifth + "'", "ABORT"},
        {"the fifth task, ending the transaction", "INSERT", "planned_tasks", "NEW.id = '" + fifth + "'", "ROLLBACK"},
        {"the resolved proposal", "INSERT", "task_update_proposals", "1", "ABORT"},
        {"the retention delete of a revision", "DELETE", "plan_revisions", "1", "ABORT"},
        {"the retention delete of a goal", "DELETE", "goal_specs", "1", "ABORT"},
        {"the retention delete of a planned task", "DELETE", "planned_tasks", "1", "ABORT"},
        {"the retention delete of a check result", "DELETE", "task_check_results", "1", "ABORT"},
        {"the retention delete of a checkpoint", "DELETE", "task_checkpoints", "1", "ABORT"},
        {"the retention delete of a model selection", "DELETE", "model_selection_records", "1", "ABORT"},
        {"the retention delete of a proposal", "DELETE", "task_update_proposals", "1", "ABORT"},
    };
    // Taken once for all steps, since each has to leave the file as it found it. A trigger is not
    // a row of any table listed there, so planting one does not show.
    const auto before = storeContents(raw);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        refuseRow(raw, "refuse_step", step.event, step.table, step.condition, step.raise);
        try {
            PlanTransitionCommitter().commit(approval.superseded, next, approval.proposal, &store);
            ADD_FAILURE() << "committed";
        } catch (const TolvarineError& error) {
            // The store's own error, unchanged.
            EXPECT_STREQ(error.what(), "forced failure");
        }
        // All steps use one trigger name, so it has to be dropped before the next one is planted.
        raw.exec("DROP TRIGGER refuse_step;");
        EXPECT_EQ(storeContents(raw), before);
    }

    // An unreadable proposal stops the retention before it deletes anything, and the commit with it.
    raw.insertDocument("task_update_proposals", "unreadable", "{");
    const auto withUnreadable = storeContents(raw);
    EXPECT_THROW(PlanTransitionCommitter().commit(approval.superseded, next, approval.proposal, &store),
                 JsonDecodeError);
    EXPECT_EQ(storeContents(raw), withUnreadable);
    raw.exec("DELETE FROM task_update_proposals WHERE id = 'unreadable';");

    // Without a refusal the same commit goes through, retention included.
    PlanTransitionCommitter().commit(approval.superseded, next, approval.proposal, &store);
    EXPECT_FALSE(has("plan_revisions", old[0].id));
    EXPECT_FALSE(has("plan_revisions", old[1].id));
    EXPECT_TRUE(has("plan_revisions", old[2].id));
    EXPECT_EQ(stored(current.id).state, PlanRevisionState::superseded);
    EXPECT_EQ(stored(next.id), next);
    // The 49 old revisions left have one task each. The other eight are the six carried over,
    // whose rows now belong to next, and the two extra ones.
    EXPECT_EQ(rows("planned_tasks"), 49 + 8);
    // The approved proposal joins the hundred resolved ones as the 101st, so one of them goes, and
    // the check below shows that it is not the new one.
    EXPECT_EQ(rows("task_update_proposals"), 100);
    EXPECT_TRUE(has("task_update_proposals", pending.id));
}

TEST_F(PlanTransitionCommit, AJustSupersededRevisionBeyondTheLimitGoesAtOnceUnlessProtected) {
    // Fifty revisions made at minutes 60 to 109 fill the limit. The current one is made at minute
    // 0, so once superseded it is the 51st and the oldest.
    saveSuperseded(50, 60);
    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect);
        auto current = chainRevision(taskID, 2, PlanRevisionState::active, planTime);
        store.savePlanRevision(current);
        // With protect set, the checkpoint names an attempt, which alone keeps the revision in the
        // second round.
        const auto members = RevisionMembers::of(current, protect);
        store.saveTaskCheckResult(members.check);
        store.saveTaskCheckpoint(members.checkpoint);
        store.saveModelSelectionRecord(members.selection);
        auto superseded = current;
        superseded.state = PlanRevisionState::superseded;
        // A fresh chain with its own goal and tasks, not an approval carrying them over, so those
        // of the superseded revision belong to it alone and can go with it.
        auto next = chainRevision(taskID, 2, PlanRevisionState::active, planTime + std::chrono::hours(3));
        PlanTransitionCommitter().commit(superseded, next, std::nullopt, &store);

        // The revision and all that is its own stand or fall together: gone in the first round,
        // still there in the second.
        EXPECT_EQ(has("plan_revisions", current.id), protect);
        EXPECT_EQ(has("planned_tasks", current.tasks[0].id), protect);
        EXPECT_EQ(has("goal_specs", current.goals[0].id), protect);
        EXPECT_EQ(has("task_check_results", members.check.id), protect);
        EXPECT_EQ(has("task_checkpoints", members.checkpoint.id), protect);
        EXPECT_EQ(has("model_selection_records", members.selection.id), protect);
        EXPECT_TRUE(has("plan_revisions", next.id));
        // The next round supersedes a revision created later than every old one.
        raw.exec("DELETE FROM plan_revisions WHERE id = '" + next.id.text() + "';");
    }
}

}  // namespace
