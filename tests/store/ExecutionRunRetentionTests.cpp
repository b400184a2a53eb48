/*
 * Checks which execution runs a save removes: beyond the 500 newest finished runs, older ones go
 * together with their events and evaluations, while running, needs-attention and pinned runs stay.
 * Most tests plant rows directly through a raw connection, which triggers no retention, and then
 * call saveExecutionRun once to set it off. Saving a run that is already stored leaves the row
 * count alone, so the expected totals follow from the planted rows. Several tests add damaged
 * documents or a refusing trigger to show what has been deleted when a save fails. The raw
 * connection stays open beside the store and must not hold a transaction during a save.
 */
#include "FixedClock.hpp"
#include "store/LocalSQLiteStore.hpp"

#include "PlantedRuns.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tolvarine;
using namespace tolvarine::test;
using namespace std::chrono;

namespace {

// The store comes before the raw connection because opening it creates the tables the planted rows
// go into.
struct ExecutionRunRetention : ::testing::Test {
    TemporaryDirectory folder;
    std::string path = (folder.path() / "tolvarine.sqlite").string();
    // The store's clock stands 365 days after fixtureTime, so the time of a save is far from the
    // runs' own start and completion times.
    std::shared_ptr<test::FixedClock> clock = std::make_shared<test::FixedClock>(fixtureTime + 24h * 365);
    LocalSQLiteStore store{path, clock};
    RawDatabase raw{path};
    PlantedRuns planted{raw};

    // Goes past the store, so more than 500 finished runs can exist until the next save.
    ExecutionRun plant(TraceStatus status, Date started, std::optional<Date> completed, int events = 2) {
        return planted.plant(status, started, completed, events);
    }
    // The first run returned is the oldest and the last the newest, so tests name the next run to
    // go by its index.
    std::vector<ExecutionRun> plantFinished(int count, Date oldest, int events = 2) {
        return planted.plantFinished(count, oldest, events);
    }

    // Holds just a few fields; sourceTraceID is the one that pins a run, by naming its id.
    void plantRegressionCase(const Uuid& sourceTraceID) {
        Json regression = {{"id", Uuid::random().text()}, {"sourceTraceID", sourceTraceID.text()}, {"title", "flaky"}};
        raw.insertDocument("regression_cases", regression["id"].get<std::string>(), json::dump(regression));
    }

    // Answers whether the run is stored and also checks its dependants. It expects a stored run to
    // have at least one event and exactly one evaluation, as planted runs do. A run written by
    // saveExecutionRun alone has neither, so for such a run it can confirm absence, but presence
    // has to be counted directly.
    bool present(const Uuid& runID) const {
        const auto runs = raw.integer("SELECT count(*) FROM execution_runs WHERE id = ?;", {runID.text()});
        const auto events = raw.integer("SELECT count(*) FROM execution_events WHERE run_id = ?;", {runID.text()});
        const auto evaluations = raw.integer(
            "SELECT count(*) FROM run_evaluations WHERE json_extract(payload, '$.runID') = ?;", {runID.text()});
        // A run is always whole or gone entirely.
        EXPECT_EQ(events == 0, runs == 0) << runID.text();
        EXPECT_EQ(evaluations, runs) << runID.text();
        return runs == 1;
    }

    std::int64_t runCount() const { return raw.integer("SELECT count(*) FROM execution_runs;"); }
};

TEST_F(ExecutionRunRetention, TheOldestFinishedRunGoesWithItsEvaluationsAndEvents) {
    const auto base = fixtureTime;
    // The oldest has no completion time: its start time decides.
    const auto oldest = plant(TraceStatus::cancelled, base - 10h, std::nullopt);
    const auto runs = plantFinished(500, base);
    EXPECT_TRUE(present(oldest.id()));

    // With the undated run there are 501 finished runs. This one is already stored, so the save
    // adds no row and one run has to go.
    store.saveExecutionRun(runs[250]);
    EXPECT_FALSE(present(oldest.id()));
    EXPECT_EQ(runCount(), 500);
    EXPECT_TRUE(present(runs.front().id()));
    // 500 runs with two events each.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_events;"), 1000);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM run_evaluations;"), 500);

    // A run saved as finished but older than the 500th newest is removed at once.
    const auto late = makeRun(TraceStatus::failed, base - 20h, base - 19h);
    store.saveExecutionRun(late);
    EXPECT_FALSE(present(late.id()));
    EXPECT_EQ(runCount(), 500);
}

TEST_F(ExecutionRunRetention, RunningAndAttentionRunsAreAlwaysKept) {
    std::vector<ExecutionRun> active;
    // One transaction for all 601 runs instead of a commit for each. It must be closed before the
    // store saves, since an open write transaction would lock the store out.
    raw.exec("BEGIN;");
    for (int i = 0; i < 600; ++i) active.push_back(plant(TraceStatus::running, fixtureTime - 100h, std::nullopt, 1));
    // This run has a completion time and is older than any finished one, so its status alone keeps
    // it.
    active.push_back(plant(TraceStatus::needsAttention, fixtureTime - 200h, fixtureTime - 199h, 1));
    raw.exec("COMMIT;");
    const auto finished = plantFinished(500, fixtureTime, 1);

    store.saveExecutionRun(finished.back());
    // 600 running, one needing attention and 500 finished. The active runs do not count against
    // the limit.
    EXPECT_EQ(runCount(), 1101);
    const auto older = makeRun(TraceStatus::succeeded, fixtureTime - 3h, fixtureTime - 2h);
    store.saveExecutionRun(older);
    EXPECT_EQ(runCount(), 1101);
    EXPECT_FALSE(present(older.id()));
    // One query collects the ids; asking for each run separately would take three queries apiece.
    std::set<std::string> stored;
    for (const auto& row : raw.rows("SELECT id FROM execution_runs;")) stored.insert(*row[0]);
    for (const auto& run : active) EXPECT_TRUE(stored.contains(run.id().text()));
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_events;"), 1101);
}

TEST_F(ExecutionRunRetention, ARunNamedByARegressionCaseIsPinned) {
    const auto pinned = plant(TraceStatus::failed, fixtureTime - 50h, fixtureTime - 49h);
    const auto loose = plant(TraceStatus::failed, fixtureTime - 48h, fixtureTime - 47h);
    plantRegressionCase(pinned.id());
    auto runs = plantFinished(500, fixtureTime);

    // Of the 502 finished runs the two oldest rank past 500. The pinned one stays and the loose
    // one goes, which leaves 501.
    store.saveExecutionRun(runs.back());
    EXPECT_TRUE(present(pinned.id()));
    EXPECT_FALSE(present(loose.id()));
    EXPECT_EQ(runCount(), 501);

    // A pinned run among the newest still counts against the limit: the oldest unpinned run goes.
    plantRegressionCase(runs.back().id());
    // Now 502 runs are finished. The newest 500 are this one and runs[1] to runs[499], which
    // leaves runs[0] and the first pinned run outside; runs[0] goes. If pinned runs did not count,
    // runs[0] would still fit.
    const auto newest = makeRun(TraceStatus::succeeded, fixtureTime + 1000h, fixtureTime + 1001h);
    store.saveExecutionRun(newest);
    EXPECT_TRUE(present(runs.back().id()));
    EXPECT_FALSE(present(runs.front().id()));
    EXPECT_TRUE(present(runs[1].id()));
    EXPECT_EQ(runCount(), 501);
}

TEST_F(ExecutionRunRetention, OfTwoRunsWithOneCompletionTimeTheMoreRecentlyWrittenStays) {
    const auto tied = fixtureTime - 5h;
    const auto writtenFirst = plant(TraceStatus::succeeded, tied - 1h, tied);
    // It started earlier than the other run, so a tie broken by start time would keep the wrong
    // one.
    const auto writtenLater = plant(TraceStatus::succeeded, tied - 2h, tied);
    // 499 newer runs leave one place for the two tied ones.
    const auto runs = plantFinished(499, fixtureTime);
    store.saveExecutionRun(runs.back());
    EXPECT_TRUE(present(writtenLater.id()));
    EXPECT_FALSE(present(writtenFirst.id()));
}

TEST_F(ExecutionRunRetention, AnUnreadableDocumentFailsTheSaveBeforeAnythingIsDeleted) {
    const auto runs = plantFinished(501, fixtureTime);
    // Without a sourceTraceID it is unknown which run this case pins, so retention must fail
    // rather than delete a run that may be pinned.
    raw.insertDocument("regression_cases", Uuid::random().text(), "{\"id\": \"no source\"}");
    const auto newest = makeRun(TraceStatus::succeeded, fixtureTime + 10h, fixtureTime + 11h);
    EXPECT_THROW(store.saveExecutionRun(newest), JsonDecodeError);
    // The save itself stands; nothing was deleted.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_runs WHERE id = ?;", {newest.id().text()}), 1);
    EXPECT_TRUE(present(runs.front().id()));
    EXPECT_EQ(runCount(), 502);

    raw.exec("DELETE FROM regression_cases;");
    // Now the regression cases are readable and a run is not: it claims to be finished but has no
    // times to rank it by.
    raw.insertDocument("execution_runs", Uuid::random().text(), "{\"status\": \"succeeded\"}");
    EXPECT_THROW(store.saveExecutionRun(newest), JsonDecodeError);
    // The repeated save replaced the run's row, so the damaged document alone raises 502 to 503.
    EXPECT_EQ(runCount(), 503);
}

TEST_F(ExecutionRunRetention, AFailureInsideACascadeKeepsThatRunWhole) {
    const auto runs = plantFinished(503, fixtureTime, 3);
    // The three oldest go, in the order the fetch reads them (most recently written first); the events of
    // the second of them cannot be deleted.
    raw.exec("CREATE TRIGGER refuse BEFORE DELETE ON execution_events WHEN old.run_id = '" + runs[1].id().text() +
             "' BEGIN SELECT RAISE(ABORT, 'forced failure'); END;");
    try {
        store.saveExecutionRun(runs.back());
        FAIL() << "the cascade did not fail";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.description(), "forced failure");
    }
    EXPECT_FALSE(present(runs[2].id()));  // removed before the failure, in its own transaction
    EXPECT_TRUE(present(runs[1].id()));   // rolled back whole
    EXPECT_TRUE(present(runs[0].id()));   // never reached
    // The rollback brings back the events along with the run, all three of them.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_events WHERE run_id = ?;", {runs[1].id().text()}), 3);

    raw.exec("DROP TRIGGER refuse;");
    // The next save picks up what the failed one left: 502 runs are stored and the two oldest go.
    store.saveExecutionRun(runs.back());
    EXPECT_EQ(runCount(), 500);
    EXPECT_EQ(raw.integrityCheck(), "ok");
}

TEST_F(ExecutionRunRetention, EverySaveSeesWhatIsStoredNow) {
    // Retention reads the runs again at every save, also when another connection changed a row since.
    const auto oldest = plant(TraceStatus::running, fixtureTime - 10h, std::nullopt);
    const auto runs = plantFinished(500, fixtureTime);
    // 501 runs are stored, but one of them is running, so the finished ones just reach the limit.
    store.saveExecutionRun(runs.back());
    EXPECT_TRUE(present(oldest.id()));

    auto finished = oldest;
    // Without a completion time the run ranks by its start, ten hours before the others, and so
    // becomes the one to go.
    finished.status = TraceStatus::cancelled;
    raw.exec("UPDATE execution_runs SET payload = '" + json::dump(json::encode(finished)) + "' WHERE id = '" +
             oldest.id().text() + "';");
    // An empty document stops retention first, which shows that the changed run is not deleted
    // before the others have been read.
    raw.insertDocument("execution_runs", Uuid::random().text(), "{}");
    EXPECT_THROW(store.saveExecutionRun(runs.back()), JsonDecodeError);
    EXPECT_TRUE(present(oldest.id()));
    raw.exec("DELETE FROM execution_runs WHERE payload = '{}';");
    store.saveExecutionRun(runs.back());
    EXPECT_FALSE(present(oldest.id()));
    EXPECT_EQ(runCount(), 500);
}

TEST_F(ExecutionRunRetention, TimesInAnyOffsetAreComparedAsTimes) {
    // 10:30 at +02:00 is 08:30Z: earlier than 09:00Z although its text sorts later.
    auto shifted = makeRun(TraceStatus::succeeded, fixtureTime - 3h, fixtureTime - 30min);
    auto document = json::encode(shifted);
    // Written into the JSON by hand to keep the offset in the stored text.
    document["completedAt"] = "2026-03-01T10:30:00+02:00";
    raw.insertDocument("execution_runs", shifted.id().text(), json::dump(document));
    const auto plain = plant(TraceStatus::succeeded, fixtureTime - 3h, fixtureTime);
    // 499 later runs leave one place for the shifted and the plain run.
    plantFinished(499, fixtureTime + 1h);

    store.saveExecutionRun(plain);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_runs WHERE id = ?;", {shifted.id().text()}), 0);
    EXPECT_TRUE(present(plain.id()));
    EXPECT_EQ(runCount(), 500);
}

TEST_F(ExecutionRunRetention, RunsWrittenInOneSecondWithOneCompletionTimeGoInTheOrderTheFetchReturns) {
    const auto stamp = fixtureTime - 1h;
    raw.exec("BEGIN;");
    std::vector<ExecutionRun> tied;
    // Start, completion and the last argument share one stamp, so no time can break the tie among
    // the four.
    for (int i = 0; i < 4; ++i) tied.push_back(planted.plant(TraceStatus::failed, stamp, stamp, 1, stamp));
    raw.exec("COMMIT;");
    // 498 newer runs leave two places for the four tied ones.
    const auto runs = plantFinished(498, fixtureTime);
    // Retention keeps those of the tied runs that the generic fetch returns first.
    std::vector<Uuid> fetchOrder;
    // The order is read from the store before the save instead of assumed, because after it two of
    // the runs are gone.
    for (const auto& run : store.fetchExecutionRuns()) {
        if (run.completedAt == stamp) fetchOrder.push_back(run.id());
    }
    ASSERT_EQ(fetchOrder.size(), 4u);

    store.saveExecutionRun(runs.back());
    EXPECT_TRUE(present(fetchOrder[0]));
    EXPECT_TRUE(present(fetchOrder[1]));
    EXPECT_FALSE(present(fetchOrder[2]));
    EXPECT_FALSE(present(fetchOrder[3]));
}

TEST_F(ExecutionRunRetention, OnlyTheRunsThatGoAreDecoded) {
    // A kept run whose document is damaged away from the fields retention decides by neither fails the
    // save nor changes; a damaged run that would go fails the save before anything is deleted.
    auto damaged = makeRun(TraceStatus::running, fixtureTime - 100h, std::nullopt);
    auto document = json::encode(damaged);
    // Text where a number belongs breaks decoding of the whole run but leaves its status and times
    // readable.
    document["eventCount"] = "many";
    raw.insertDocument("execution_runs", damaged.id().text(), json::dump(document));
    const auto runs = plantFinished(501, fixtureTime);

    store.saveExecutionRun(runs.back());
    // The 501st finished run went, so retention did its work despite the damaged running run.
    EXPECT_FALSE(present(runs.front().id()));
    EXPECT_EQ(raw.text("SELECT payload FROM execution_runs WHERE id = ?;", {damaged.id().text()}),
              json::dump(document));

    // Two runs go now: the oldest planted one, read first, and the damaged one.
    auto going = makeRun(TraceStatus::succeeded, fixtureTime - 50h, fixtureTime - 49h);
    auto goingDocument = json::encode(going);
    goingDocument["eventCount"] = "many";
    raw.insertDocument("execution_runs", going.id().text(), json::dump(goingDocument));
    // Finished runs are now 502: 500 left from before, the damaged one and this one. runs[1] and
    // the damaged run fall outside the limit.
    plant(TraceStatus::succeeded, fixtureTime + 10h, fixtureTime + 11h);
    EXPECT_THROW(store.saveExecutionRun(runs.back()), JsonDecodeError);
    // This run was readable and came first, yet it stays: all runs that go are decoded before the
    // first is deleted.
    EXPECT_TRUE(present(runs[1].id()));
    EXPECT_EQ(runCount(), 503);
}

TEST_F(ExecutionRunRetention, WhileNoRunCanGoNoDocumentIsRead) {
    plantFinished(10, fixtureTime);
    raw.insertDocument("execution_runs", Uuid::random().text(), "{}");
    raw.insertDocument("regression_cases", Uuid::random().text(), "{\"id\": \"no source\"}");
    const auto saved = makeRun(TraceStatus::succeeded, fixtureTime + 10h, fixtureTime + 11h);
    store.saveExecutionRun(saved);
    // Ten planted, the empty document and the saved run. Twelve rows are far below the limit, so
    // neither damaged document is looked at.
    EXPECT_EQ(runCount(), 12);

    // Once runs may go, the unreadable documents fail the save again, before anything is deleted.
    plantFinished(489, fixtureTime - 100h);
    EXPECT_THROW(store.saveExecutionRun(saved), JsonDecodeError);
    // 10, 489 and the saved run make 500, and the empty document is the 501st row.
    EXPECT_EQ(runCount(), 501);
}

TEST_F(ExecutionRunRetention, ADatabaseOfAnEarlierBuildGetsWhatRetentionReadsAndKeepsItsRows) {
    // An earlier build's version-6 database: the same tables, without the indexes retention reads, and
    // one run row that is not JSON at all.
    const auto runs = plantFinished(501, fixtureTime);
    raw.exec("DROP INDEX execution_runs_retention_idx; DROP INDEX run_evaluations_retention_idx;");
    const auto brokenID = Uuid::random().text();
    // Building an index visits the rows already in the table, so this one shows that a document
    // that is not JSON does not keep the database from opening.
    raw.insertDocument("execution_runs", brokenID, "{not json");
    // The snapshot includes updated_at, so a reopen that rewrote rows would show even with equal
    // payloads.
    const auto before = raw.rows("SELECT id, payload, updated_at FROM execution_runs ORDER BY id;");

    LocalSQLiteStore reopened(path, clock);
    // The indexes come back without a new schema version.
    EXPECT_EQ(reopened.schemaVersion(), 6);
    EXPECT_EQ(raw.rows("SELECT id, payload, updated_at FROM execution_runs ORDER BY id;"), before);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                          "('execution_runs_retention_idx', 'run_evaluations_retention_idx');"),
              2);

    EXPECT_THROW(reopened.saveExecutionRun(runs.back()), JsonDecodeError);
    // 501 finished runs and the broken row: the failed save deleted nothing.
    EXPECT_EQ(runCount(), 502);
    raw.exec("DELETE FROM execution_runs WHERE id = '" + brokenID + "';");
    reopened.saveExecutionRun(runs.back());
    EXPECT_FALSE(present(runs.front().id()));
    EXPECT_EQ(runCount(), 500);
    EXPECT_EQ(raw.integrityCheck(), "ok");
}

}  // namespace
