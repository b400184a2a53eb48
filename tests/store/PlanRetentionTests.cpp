/*
 * Checks what a save through the store clears away: superseded and rejected revisions of a task
 * beyond its newest 50, and resolved proposals beyond its newest 100. The tests first write
 * documents past the store, through a raw connection to the same file, so that nothing is cleared
 * while the scene is being set. A save through the store then sets off the clearing, and SQL
 * counts show what is left. When the clearing fails, the save throws, yet the revision just saved
 * stays in the file.
 */
#include "FixedClock.hpp"
#include "PlanStoreFixtures.hpp"
#include "TemporaryDirectory.hpp"
#include "store/LocalSQLiteStore.hpp"

#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// The raw connection opens after the store, which has by then made the tables it writes to, and
// sharedGoal comes after the taskID it is built from. The clock stands a day after planTime, later
// than the creation and resolution times used here.
struct PlanRetention : ::testing::Test {
    TemporaryDirectory folder;
    std::string path = (folder.path() / "tolvarine.sqlite").string();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(planTime + std::chrono::hours(24));
    LocalSQLiteStore store{path, clock};
    RawDatabase raw{path};
    Uuid taskID = Uuid::random();
    PlanGoal sharedGoal = planGoal(taskID);

    /// A revision of the task made `minutes` after the plan time, serving the task's shared goal, whose
    /// rows and members are written straight into the file, as earlier saves left them.
    PlanRevision plant(int minutes, PlanRevisionState state = PlanRevisionState::superseded, bool attempted = false,
                       const std::optional<Uuid>& ofTask = std::nullopt) {
        auto revision = chainRevision(ofTask.value_or(taskID), 2, state, planTime + std::chrono::minutes(minutes));
        // Both the goal list and the goal ids in the tasks have to change, or the tasks would
        // point at a goal the revision no longer lists. A revision of another task keeps the goals
        // chainRevision gave it.
        if (!ofTask) {
            revision.goals = {sharedGoal};
            for (auto& task : revision.tasks) task.goalIDs = {sharedGoal.id};
        }
        raw.insertDocument("plan_revisions", revision.id.text(), json::dump(json::encode(revision)));
        for (const auto& goal : revision.goals) {
            if (count("SELECT count(*) FROM goal_specs WHERE id = ?;", goal.id) == 0) {
                raw.insertDocument("goal_specs", goal.id.text(), json::dump(json::encode(goal)));
            }
        }
        for (const auto& task : revision.tasks) {
            raw.insertDocument("planned_tasks", task.id.text(), json::dump(json::encode(task)));
        }
        // The three members name the revision in their planRevisionID, which is how stored() finds
        // them again. With attempted set, the checkpoint also names an attempt, and that protects
        // the revision.
        const auto members = RevisionMembers::of(revision, attempted);
        raw.insertDocument("task_check_results", members.check.id.text(), json::dump(json::encode(members.check)));
        raw.insertDocument("task_checkpoints", members.checkpoint.id.text(),
                           json::dump(json::encode(members.checkpoint)));
        raw.insertDocument("model_selection_records", members.selection.id.text(),
                           json::dump(json::encode(members.selection)));
        return revision;
    }

    std::vector<PlanRevision> plantSuperseded(int count, int firstMinute = 0) {
        std::vector<PlanRevision> revisions;
        // The revision at index i is made at firstMinute + i, so the vector runs from oldest to
        // newest and the tests can tell by index what has to go.
        for (int i = 0; i < count; ++i) revisions.push_back(plant(firstMinute + i));
        return revisions;
    }

    void plantProposal(const PlanRevision& base, TaskUpdateProposalState state, std::optional<Date> resolvedAt,
                       Date created = planTime) {
        auto proposal = proposalAgainst(base, {}, std::nullopt, created);
        proposal.state = state;
        proposal.resolvedAt = resolvedAt;
        raw.insertDocument("task_update_proposals", proposal.id.text(), json::dump(json::encode(proposal)));
    }

    std::int64_t count(const std::string& sql, const Uuid& id) const { return raw.integer(sql, {id.text()}); }

    /// Whether the revision is stored; a planted revision is always whole (with its tasks and members) or
    /// gone, one saved through the store has only its tasks.
    bool stored(const PlanRevision& revision, bool planted = true) const {
        const auto rows = count("SELECT count(*) FROM plan_revisions WHERE id = ?;", revision.id);
        for (const char* table :
             {"planned_tasks", "task_check_results", "task_checkpoints", "model_selection_records"}) {
            if (!planted && std::string_view(table) != "planned_tasks") continue;
            // The check on these rows runs on every call, so a leftover task of a deleted
            // revision, or a missing member of a kept one, fails the test even when the returned
            // answer is the expected one. Goals are left out because revisions can share them.
            const auto members = count(
                "SELECT count(*) FROM " + std::string(table) + " WHERE json_extract(payload, '$.planRevisionID') = ?;",
                revision.id);
            EXPECT_EQ(members > 0, rows == 1) << table << " of " << revision.id.text();
        }
        return rows == 1;
    }

    std::int64_t revisionCount() const { return raw.integer("SELECT count(*) FROM plan_revisions;"); }
};

TEST_F(PlanRetention, TheOldestUnprotectedSupersededRevisionsGoWithEverythingThatIsTheirs) {
    // Never candidates, however old: proposed, active and stale revisions.
    const auto proposed = plant(-30, PlanRevisionState::proposed);
    const auto stale = plant(-20, PlanRevisionState::stale);
    const auto oldActive = plant(-10, PlanRevisionState::active);
    // A rejected revision counts like a superseded one.
    auto revisions = plantSuperseded(5);
    // Made at minute 5, between the first five (0 to 4) and the next 54 (6 to 59), so that index
    // and minute stay equal across all 60.
    revisions.push_back(plant(5, PlanRevisionState::rejected));
    for (const auto& revision : plantSuperseded(54, 6)) revisions.push_back(revision);
    // Protected: the base of a pending proposal, and a revision a checkpoint with an attempt names.
    plantProposal(revisions[2], TaskUpdateProposalState::pending, std::nullopt);
    const auto attempted = plant(3, PlanRevisionState::superseded, true);
    // Not protected: the base of a resolved proposal.
    plantProposal(revisions[4], TaskUpdateProposalState::approved, planTime);
    // Another task's revisions are not this task's business.
    const auto otherTask = Uuid::random();
    std::vector<PlanRevision> others;
    // Older than anything of the fixture's task, so they would be the first to go if the limit
    // counted all tasks together.
    for (int i = 0; i < 3; ++i) others.push_back(plant(-100 + i, PlanRevisionState::superseded, false, otherTask));

    const auto active = chainRevision(taskID, 2, PlanRevisionState::active, planTime + std::chrono::hours(2));
    store.savePlanRevision(active);

    // 61 candidates (with the attempted one): the 50 newest stay, and of the 11 oldest the two protected.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(stored(revisions[i]), i == 2) << i;
    // Indexes 10 to 59 are the 50 newest. Below them, index 4 went although a proposal names it,
    // since that one is resolved, and index 5 went as a rejected revision.
    for (int i = 10; i < 60; ++i) EXPECT_TRUE(stored(revisions[i])) << i;
    EXPECT_TRUE(stored(attempted));
    for (const auto& kept : {proposed, stale, oldActive}) EXPECT_TRUE(stored(kept));
    EXPECT_TRUE(stored(active, false));
    for (const auto& other : others) EXPECT_TRUE(stored(other));
    // Three that were never candidates, 52 candidates kept (the 50 newest and the two protected),
    // the active one just saved and three of the other task make 59 rows, so nine went.
    EXPECT_EQ(revisionCount(), 3 + 52 + 1 + 3);
}

TEST_F(PlanRetention, AGoalRowStaysWhileARemainingRevisionOfTheTaskListsIt) {
    // With 51 superseded revisions the limit of 50 is passed by one, so the save below removes
    // just the oldest.
    const auto revisions = plantSuperseded(51);
    // The oldest also lists a goal of its own, which goes with it.
    auto own = revisions.front();
    const auto ownGoal = planGoal(taskID, "Only the oldest");
    own.goals.push_back(ownGoal);
    raw.exec("UPDATE plan_revisions SET payload = '" + json::dump(json::encode(own)) + "' WHERE id = '" +
             own.id.text() + "';");
    raw.insertDocument("goal_specs", ownGoal.id.text(), json::dump(json::encode(ownGoal)));

    // An approval carries the shared goal over with its id.
    auto active = chainRevision(taskID, 2, PlanRevisionState::active, planTime + std::chrono::hours(2));
    active.goals = {sharedGoal};
    for (auto& task : active.tasks) task.goalIDs = {sharedGoal.id};
    store.savePlanRevision(active);

    EXPECT_FALSE(stored(revisions.front()));
    // The removed revision listed both goals. The shared one is still listed by the 50 that stay
    // and by the active one, while its own goal had no other revision to hold it.
    EXPECT_EQ(count("SELECT count(*) FROM goal_specs WHERE id = ?;", sharedGoal.id), 1);
    EXPECT_EQ(count("SELECT count(*) FROM goal_specs WHERE id = ?;", ownGoal.id), 0);
}

TEST_F(PlanRetention, ResolvedProposalsBeyondTheNewestHundredGoAndPendingOnesStay) {
    const auto base = plant(0, PlanRevisionState::active);
    // 150 resolved (one stale without a resolution time, ordered by its creation), 30 pending.
    for (int i = 0; i < 149; ++i) {
        // The creation time is planTime for all 149, so the resolution times, minutes 0 to 148,
        // are what orders them.
        plantProposal(base, i % 2 == 0 ? TaskUpdateProposalState::approved : TaskUpdateProposalState::rejected,
                      planTime + std::chrono::minutes(i));
    }
    plantProposal(base, TaskUpdateProposalState::stale, std::nullopt, planTime + std::chrono::minutes(500));
    for (int i = 0; i < 30; ++i) plantProposal(base, TaskUpdateProposalState::pending, std::nullopt);
    const auto otherBase = plant(0, PlanRevisionState::active, false, Uuid::random());
    // More than a hundred, but of another task: the save below concerns only taskID, so none of
    // these may go.
    for (int i = 0; i < 120; ++i) plantProposal(otherBase, TaskUpdateProposalState::approved, planTime);

    auto newest = proposalAgainst(base);
    newest.state = TaskUpdateProposalState::rejected;
    newest.resolvedAt = planTime + std::chrono::hours(20);
    // This is the 151st resolved proposal of the task. The hundred that stay are this one at
    // minute 1200, the stale one at 500 and the 98 resolved at minutes 51 to 148.
    store.saveTaskUpdateProposal(newest);

    const auto proposals = store.fetchTaskUpdateProposals();
    std::vector<const TaskUpdateProposal*> mine;
    for (const auto& proposal : proposals) {
        if (proposal.taskID == taskID) mine.push_back(&proposal);
    }
    EXPECT_EQ(std::ranges::count_if(mine, [](auto* p) { return p->state == TaskUpdateProposalState::pending; }), 30);
    EXPECT_EQ(mine.size(), 130U);
    // The 51 oldest resolved went: what stays was resolved (or, unresolved, made) at minute 50 or later.
    for (const auto* proposal : mine) {
        if (proposal->state != TaskUpdateProposalState::pending) {
            EXPECT_GE(proposal->resolvedAt.value_or(proposal->createdAt), planTime + std::chrono::minutes(50));
        }
    }
    EXPECT_EQ(proposals.size(), 130U + 120U);
}

TEST_F(PlanRetention, AnUnreadableDocumentFailsTheSaveAfterItAndNothingIsDeleted) {
    // Some of these are not JSON at all; the others parse but hold a word for a date, a number for
    // an id or too few fields. The last four sit in the other tables the clearing has to read.
    const std::vector<std::pair<std::string, std::string>> unreadable = {
        {"plan_revisions", "{\"id\":"},
        {"plan_revisions", R"({"id":"X","taskID":"Y","state":"superseded","createdAt":"yesterday"})"},
        {"task_update_proposals", "not json"},
        {"task_checkpoints", R"({"id":"A","taskID":"B","planRevisionID":"C","attemptID":7})"},
        {"planned_tasks", "not json"},
        {"model_selection_records", R"({"id":"D"})"},
    };
    // One over the limit, so a clearing that went ahead in spite of the unreadable row would show
    // in the count.
    plantSuperseded(51);
    for (const auto& [table, payload] : unreadable) {
        SCOPED_TRACE(table + " " + payload);
        const auto rowID = Uuid::random().text();
        raw.insertDocument(table, rowID, payload);
        // Taken after the unreadable row went in, so the one row more expected below is the
        // revision just saved, with none removed.
        const auto before = revisionCount();
        const auto active = chainRevision(taskID, 1, PlanRevisionState::active, planTime + std::chrono::hours(2));
        EXPECT_THROW(store.savePlanRevision(active), JsonDecodeError);
        EXPECT_EQ(count("SELECT count(*) FROM plan_revisions WHERE id = ?;", active.id), 1);
        EXPECT_EQ(revisionCount(), before + 1);
        raw.exec("DELETE FROM " + table + " WHERE id = '" + rowID + "';");
    }
}

TEST_F(PlanRetention, AFailedRemovalKeepsThatRevisionWhole) {
    const auto revisions = plantSuperseded(52);
    // The newer of the two that go fails in its check results; the older still goes.
    refuseRow(raw, "refuse_check_delete", "DELETE", "task_check_results",
              "json_extract(OLD.payload, '$.planRevisionID') = '" + revisions[1].id.text() + "'");
    const auto active = chainRevision(taskID, 1, PlanRevisionState::active, planTime + std::chrono::hours(2));
    EXPECT_THROW(store.savePlanRevision(active), TolvarineError);
    // stored() also checks the tasks, checkpoint and model selection of this revision, so none of
    // them may be gone although the refusal came from the check results alone.
    EXPECT_TRUE(stored(revisions[1]));
    EXPECT_EQ(count("SELECT count(*) FROM goal_specs WHERE id = ?;", sharedGoal.id), 1);
    EXPECT_TRUE(stored(active, false));
}

}  // namespace
