/*
 * Saves plan records through the store and checks that they come back equal, newest save first,
 * and that a revision goes in with its goals and tasks or not at all. A raw connection to the same
 * file counts rows, plants documents that do not decode and refuses a chosen insert. It opens
 * after the store, on tables that already exist.
 */
#include "FixedClock.hpp"
#include "PlanStoreFixtures.hpp"
#include "TemporaryDirectory.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include "foundation/TolvarineError.hpp"
#include "planning/GoalPlanLegacyProjection.hpp"
#include "planning/PlanReconciler.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

struct PlanTables : ::testing::Test {
    TemporaryDirectory folder;
    std::string path = (folder.path() / "tolvarine.sqlite").string();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(planTime);
    LocalSQLiteStore store{path, clock};
    RawDatabase raw{path};

    std::int64_t rows(const std::string& table) const { return raw.integer("SELECT count(*) FROM " + table + ";"); }
};

TEST_F(PlanTables, EveryPlanRecordRoundTripsThroughTheFile) {
    const auto revision = chainRevision(Uuid::random(), 3, PlanRevisionState::active);
    store.savePlanRevision(revision);
    EXPECT_EQ(store.fetchPlanRevisions(), std::vector{revision});
    EXPECT_EQ(rows("goal_specs"), 1);
    EXPECT_EQ(rows("planned_tasks"), 3);
    // The task has a row of its own beside the revision. Both sides are compared as parsed JSON,
    // so the layout of the stored text does not matter.
    EXPECT_EQ(json::parse(raw.text("SELECT payload FROM planned_tasks WHERE id = ?;", {revision.tasks[1].id.text()})),
              json::encode(revision.tasks[1]));

    const auto members = RevisionMembers::of(revision, true);
    store.saveTaskCheckResult(members.check);
    store.saveTaskCheckpoint(members.checkpoint);
    store.saveModelSelectionRecord(members.selection);
    // Given a fixed time, the projection yields a plan that survives the trip through the file
    // unchanged, so the fetched plan can be compared as a whole.
    const FixedClock wholeSecond(planTime);
    const auto plan = *GoalPlanLegacyProjection(&wholeSecond).codingPlan(revision);
    store.saveMultiAgentCodingPlan(plan);
    const auto proposal = proposalAgainst(revision);
    store.saveTaskUpdateProposal(proposal);
    EXPECT_EQ(store.fetchTaskCheckResults(), std::vector{members.check});
    EXPECT_EQ(store.fetchTaskCheckpoints(), std::vector{members.checkpoint});
    EXPECT_EQ(store.fetchModelSelectionRecords(), std::vector{members.selection});
    EXPECT_EQ(store.fetchMultiAgentCodingPlans(), std::vector{plan});
    EXPECT_EQ(store.fetchTaskUpdateProposals(), std::vector{proposal});

    // Saving the projection again replaces the plan of the revision.
    store.saveMultiAgentCodingPlan(plan);
    EXPECT_EQ(rows("multi_agent_coding_plans"), 1);
}

TEST_F(PlanTables, FetchesComeNewestFirstAndFailWholeOnOneUnreadableRow) {
    const auto taskID = Uuid::random();
    const auto first = chainRevision(taskID, 1, PlanRevisionState::superseded);
    const auto second = chainRevision(taskID, 1, PlanRevisionState::active);
    store.savePlanRevision(first);
    // The order expected below rests on this second: it gives the two saves different times.
    clock->advance(std::chrono::seconds(1));
    store.savePlanRevision(second);
    EXPECT_EQ(store.fetchPlanRevisions(), (std::vector{second, first}));

    auto document = json::encode(first);
    // A well-formed document with one unknown state, as opposed to the broken JSON planted below.
    // Either makes its fetch throw, and here the two good revisions are not returned.
    document["state"] = "archived";
    raw.insertDocument("plan_revisions", Uuid::random().text(), json::dump(document));
    EXPECT_THROW(store.fetchPlanRevisions(), JsonDecodeError);
    raw.insertDocument("task_update_proposals", Uuid::random().text(), "{\"id\":");
    EXPECT_THROW(store.fetchTaskUpdateProposals(), JsonDecodeError);
}

TEST_F(PlanTables, ARevisionIsNeverStoredWithoutAllItsTasks) {
    const auto revision = chainRevision(Uuid::random(), 5);
    // The last of the five tasks is refused, so the revision, the goal and any task written ahead
    // of it have to be rolled back to leave the three counts at zero.
    refuseRow(raw, "refuse_fifth_task", "INSERT", "planned_tasks", "NEW.id = '" + revision.tasks[4].id.text() + "'");
    EXPECT_THROW(store.savePlanRevision(revision), TolvarineError);
    EXPECT_EQ(rows("plan_revisions"), 0);
    EXPECT_EQ(rows("goal_specs"), 0);
    EXPECT_EQ(rows("planned_tasks"), 0);
}

TEST_F(PlanTables, ABatchSavesThePlanRecordsWithTheirRules) {
    const auto revision = chainRevision(Uuid::random(), 2, PlanRevisionState::active);
    const auto members = RevisionMembers::of(revision);
    const auto proposal = proposalAgainst(revision);
    store.saveBatch([&](SaveBatch& batch) {
        batch.savePlanRevision(revision);
        batch.saveTaskUpdateProposal(proposal);
        batch.saveTaskCheckResult(members.check);
        batch.saveTaskCheckpoint(members.checkpoint);
        batch.saveModelSelectionRecord(members.selection);
        // The projection gets no fixed clock here, since its plan is only counted and not
        // compared.
        batch.saveMultiAgentCodingPlan(*GoalPlanLegacyProjection().codingPlan(revision));
    });
    EXPECT_EQ(store.fetchPlanRevisions(), std::vector{revision});
    // Only savePlanRevision was called for them, so the batch too writes the tasks of a revision
    // into their own table.
    EXPECT_EQ(rows("planned_tasks"), 2);
    EXPECT_EQ(store.fetchTaskUpdateProposals(), std::vector{proposal});
    EXPECT_EQ(rows("task_check_results") + rows("task_checkpoints") + rows("model_selection_records") +
                  rows("multi_agent_coding_plans"),
              4);
}

}  // namespace
