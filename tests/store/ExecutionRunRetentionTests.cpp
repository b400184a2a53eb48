#include "store/LocalSQLiteStore.hpp"
#include "FixedClock.hpp"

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

struct ExecutionRunRetention : ::testing::Test {
    TemporaryDirectory folder;
    std::string path = (folder.path() / "tolvarine.sqlite").string();
    std::shared_ptr<test::FixedClock> clock = std::make_shared<test::FixedClock>(fixtureTime + 24h * 365);
    LocalSQLiteStore store{path, clock};
    RawDatabase raw{path};
    int written = 0;

    /// Writes a run as an earlier save would have, with one evaluation and `events` events; each write
    /// is one second later than the one before.
    ExecutionRun plant(TraceStatus status, Date started, std::optional<Date> completed, int events = 2) {
        auto run = makeRun(status, started, completed);
        const auto stamp = iso8601(fixtureTime + seconds(++written));
        raw.insertDocument("execution_runs", run.id().text(), json::dump(json::encode(run)), stamp);
        const auto evaluation = makeEvaluation(run.id());
        raw.insertDocument("run_evaluations", evaluation.id.text(), json::dump(json::encode(evaluation)), stamp);
        for (int sequence = 1; sequence <= events; ++sequence) {
            const auto event =
                makeEvent(run.id(), sequence, ExecutionEventCategory::context, ExecutionEventPhase::observed);
            raw.exec(
                "INSERT INTO execution_events (id, run_id, sequence, adapter_item_id, category, phase, payload, "
                "created_at) VALUES ('" +
                event.id.text() + "', '" + run.id().text() + "', " + std::to_string(sequence) +
                ", NULL, 'context', 'observed', '" + json::dump(json::encode(event)) + "', '2026-03-01T09:00:00Z');");
        }
        return run;
    }

    /// `count` finished runs completed one minute apart, the oldest first.
    std::vector<ExecutionRun> plantFinished(int count, Date oldest, int events = 2) {
        std::vector<ExecutionRun> runs;
        raw.exec("BEGIN;");
        for (int i = 0; i < count; ++i) {
            runs.push_back(plant(TraceStatus::succeeded, oldest + minutes(i) - 1h, oldest + minutes(i), events));
        }
        raw.exec("COMMIT;");
        return runs;
    }

    void plantRegressionCase(const Uuid& sourceTraceID) {
        Json regression = {{"id", Uuid::random().text()}, {"sourceTraceID", sourceTraceID.text()}, {"title", "flaky"}};
        raw.insertDocument("regression_cases", regression["id"].get<std::string>(), json::dump(regression));
    }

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

}  // namespace

TEST_F(ExecutionRunRetention, TheOldestFinishedRunGoesWithItsEvaluationsAndEvents) {
    const auto base = fixtureTime;
    // The oldest has no completion time: its start time decides.
    const auto oldest = plant(TraceStatus::cancelled, base - 10h, std::nullopt);
    const auto runs = plantFinished(500, base);
    EXPECT_TRUE(present(oldest.id()));

    store.saveExecutionRun(runs[250]);
    EXPECT_FALSE(present(oldest.id()));
    EXPECT_EQ(runCount(), 500);
    EXPECT_TRUE(present(runs.front().id()));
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
    raw.exec("BEGIN;");
    for (int i = 0; i < 600; ++i) active.push_back(plant(TraceStatus::running, fixtureTime - 100h, std::nullopt, 1));
    active.push_back(plant(TraceStatus::needsAttention, fixtureTime - 200h, fixtureTime - 199h, 1));
    raw.exec("COMMIT;");
    const auto finished = plantFinished(500, fixtureTime, 1);

    store.saveExecutionRun(finished.back());
    EXPECT_EQ(runCount(), 1101);
    const auto older = makeRun(TraceStatus::succeeded, fixtureTime - 3h, fixtureTime - 2h);
    store.saveExecutionRun(older);
    EXPECT_EQ(runCount(), 1101);
    EXPECT_FALSE(present(older.id()));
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

    store.saveExecutionRun(runs.back());
    EXPECT_TRUE(present(pinned.id()));
    EXPECT_FALSE(present(loose.id()));
    EXPECT_EQ(runCount(), 501);

    // A pinned run among the newest still counts against the limit: the oldest unpinned run goes.
    plantRegressionCase(runs.back().id());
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
    const auto writtenLater = plant(TraceStatus::succeeded, tied - 2h, tied);
    const auto runs = plantFinished(499, fixtureTime);
    store.saveExecutionRun(runs.back());
    EXPECT_TRUE(present(writtenLater.id()));
    EXPECT_FALSE(present(writtenFirst.id()));
}

TEST_F(ExecutionRunRetention, AnUnreadableDocumentFailsTheSaveBeforeAnythingIsDeleted) {
    const auto runs = plantFinished(501, fixtureTime);
    raw.insertDocument("regression_cases", Uuid::random().text(), "{\"id\": \"no source\"}");
    const auto newest = makeRun(TraceStatus::succeeded, fixtureTime + 10h, fixtureTime + 11h);
    EXPECT_THROW(store.saveExecutionRun(newest), JsonDecodeError);
    // The save itself stands; nothing was deleted.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_runs WHERE id = ?;", {newest.id().text()}), 1);
    EXPECT_TRUE(present(runs.front().id()));
    EXPECT_EQ(runCount(), 502);

    raw.exec("DELETE FROM regression_cases;");
    raw.insertDocument("execution_runs", Uuid::random().text(), "{\"status\": \"succeeded\"}");
    EXPECT_THROW(store.saveExecutionRun(newest), JsonDecodeError);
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
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_events WHERE run_id = ?;", {runs[1].id().text()}), 3);

    raw.exec("DROP TRIGGER refuse;");
    store.saveExecutionRun(runs.back());
    EXPECT_EQ(runCount(), 500);
    EXPECT_EQ(raw.integrityCheck(), "ok");
}

TEST_F(ExecutionRunRetention, EverySaveSeesWhatIsStoredNow) {
    // Retention reads the runs again at every save, also when another connection changed a row since.
    const auto oldest = plant(TraceStatus::running, fixtureTime - 10h, std::nullopt);
    const auto runs = plantFinished(500, fixtureTime);
    store.saveExecutionRun(runs.back());
    EXPECT_TRUE(present(oldest.id()));

    auto finished = oldest;
    finished.status = TraceStatus::cancelled;
    raw.exec("UPDATE execution_runs SET payload = '" + json::dump(json::encode(finished)) + "' WHERE id = '" +
             oldest.id().text() + "';");
    raw.insertDocument("execution_runs", Uuid::random().text(), "{}");
    EXPECT_THROW(store.saveExecutionRun(runs.back()), JsonDecodeError);
    EXPECT_TRUE(present(oldest.id()));
    raw.exec("DELETE FROM execution_runs WHERE payload = '{}';");
    store.saveExecutionRun(runs.back());
    EXPECT_FALSE(present(oldest.id()));
    EXPECT_EQ(runCount(), 500);
}
