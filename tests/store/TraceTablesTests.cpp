// Structured traces and regression cases in a real database: documents without prompts, the trace
// retention, the open-time scrub of older traces, and legacy rows without an id.
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "context/PromptPrivacy.hpp"
#include "traces/RegressionCase.hpp"
#include "traces/StructuredTrace.hpp"
#include "traces/StructuredTraceRecorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// `completed` sets both times: the earlier one passed to make lies five seconds before it, and a
// running trace gets no completion time. For 12:00:00 a finished trace gets 11:59:55 and 12:00:00,
// a running one just 11:59:55.
StructuredTrace storedTrace(TraceStatus status, Date completed) {
    StructuredTrace parts;
    parts.id = Uuid::random();
    parts.taskID = Uuid::random();
    return StructuredTrace::make(std::move(parts), "Fix the upload", status, completed - std::chrono::seconds{5},
                                 status == TraceStatus::running ? std::nullopt : std::optional<Date>(completed));
}

struct TraceTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    // Held by pointer, unlike a plain member, so that a test can close the store, change the file
    // through a raw connection and open it again, or move on to another path.
    std::unique_ptr<LocalSQLiteStore> store = std::make_unique<LocalSQLiteStore>(path.string(), clock);

    /// Plants `count` finished traces directly, the oldest completed first, as earlier saves left them.
    std::vector<StructuredTrace> plantFinished(int count) {
        std::vector<StructuredTrace> planted;
        const RawDatabase raw(path);
        // One transaction around the inserts spares a commit per row. The rows bypass
        // saveEvalTrace, so no retention runs while they are planted and the table can be filled
        // to the limit or beyond it.
        raw.exec("BEGIN;");
        for (int i = 0; i < count; ++i) {
            // Completion times rise by one minute per row, so `planted.front()` is the first that
            // retention drops. With 500 rows the last completes 499 minutes, or 8 h 19 min, after
            // fixtureTime; tests that need a newer trace use ten hours or more, or rely on the
            // number of rows alone.
            planted.push_back(storedTrace(TraceStatus::succeeded, fixtureTime + std::chrono::minutes{i}));
            raw.insertDocument("eval_traces", planted.back().id.text(), json::dump(json::encode(planted.back())));
        }
        raw.exec("COMMIT;");
        return planted;
    }

    std::int64_t traceRows() const { return RawDatabase(path).integer("SELECT COUNT(*) FROM eval_traces;"); }
};

TEST_F(TraceTables, TracesAndCasesRoundTripWithoutThePromptOrTheReports) {
    auto trace = storedTrace(TraceStatus::failed, fixtureTime);
    // Set just so that the test can show the store leaving it out of the document.
    trace.verification = VerificationReport{};
    store->saveEvalTrace(trace);
    // The dereference relies on the recorder returning a case for this failed trace.
    const auto made = *StructuredTraceRecorder().regressionCase(trace, "policy", {"build"}, fixtureTime);
    store->saveBatch([&](SaveBatch& batch) { batch.saveRegressionCase(made); });

    LocalSQLiteStore reopened(path.string(), clock);
    auto expected = trace;
    // Apart from the verification report, the fetched trace must equal the saved one.
    expected.verification.reset();
    EXPECT_EQ(reopened.fetchEvalTraces(), std::vector{expected});
    EXPECT_EQ(reopened.fetchRegressionCases(), std::vector{made});
    // The raw text is searched because a decoded trace would not reveal a leftover key that the
    // decoder skips.
    const auto payload = RawDatabase(path).text("SELECT payload FROM eval_traces;");
    EXPECT_EQ(payload.find("Fix the upload"), std::string::npos);
    EXPECT_EQ(payload.find("verification"), std::string::npos);
}

TEST_F(TraceTables, SavingATraceKeepsTheRunningOnesAndTheNewestFiveHundredOthers) {
    const auto planted = plantFinished(500);
    // Older than every planted trace, yet it must stay: running traces neither count towards the
    // 500 nor get dropped. That leaves 500 finished and one running, 501 rows.
    const auto running = storedTrace(TraceStatus::running, fixtureTime - std::chrono::hours{24});
    store->saveEvalTrace(running);
    EXPECT_EQ(traceRows(), 501);

    // This is the 501st finished trace, so the oldest finished one goes and the total stays at
    // 501.
    store->saveEvalTrace(storedTrace(TraceStatus::failed, fixtureTime + std::chrono::hours{24}));
    EXPECT_EQ(traceRows(), 501);
    const RawDatabase raw(path);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {planted.front().id.text()}), 0);
    // The second oldest must still be there, which shows that exactly the one surplus trace was
    // taken.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {planted[1].id.text()}), 1);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {running.id.text()}), 1);

    // A trace that is itself older than the 500th newest goes at once.
    const auto old = storedTrace(TraceStatus::succeeded, fixtureTime - std::chrono::hours{48});
    // The save writes the row and then applies the retention to it like to any other: it ranks
    // 501st of the finished traces and is deleted by the very call that stored it.
    store->saveEvalTrace(old);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {old.id.text()}), 0);
}

TEST_F(TraceTables, ALegacyTraceWithoutAnIdKeepsItsRowsIdAndIsNotDroppedForLackingOne) {
    const auto rowID = Uuid::random();
    const auto taskID = Uuid::random();
    // With the legacy row this makes 500 finished traces, exactly the limit. The last planted one
    // completes 498 minutes after fixtureTime, so the legacy row at ten hours ranks as the newest,
    // by its createdAt as it has no completion time.
    plantFinished(499);
    // The newest of all, written before traces carried an id.
    RawDatabase(path).insertDocument("eval_traces", rowID.text(),
                                     json::dump(Json{{"taskID", taskID.text()},
                                                     {"status", "succeeded"},
                                                     {"createdAt", iso8601(fixtureTime + std::chrono::hours{10})}}));
    // Written last, in the same second as the others, so read first.
    const auto legacy = store->fetchEvalTraces();
    // The document has no id, so the fetch must take it from the row's id column.
    EXPECT_EQ(legacy.front().id, rowID);

    // Two saves make two finished traces too many, one after the other. Each must push out a
    // planted trace, not the legacy one, whose document has no id to be matched by.
    store->saveEvalTrace(storedTrace(TraceStatus::succeeded, fixtureTime + std::chrono::hours{11}));
    store->saveEvalTrace(storedTrace(TraceStatus::succeeded, fixtureTime + std::chrono::hours{12}));
    const RawDatabase raw(path);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {rowID.text()}), 1);
    EXPECT_EQ(traceRows(), 500);
}

TEST_F(TraceTables, AnUndecodableTraceFailsTheSaveAfterItsWriteAndDeletesNothing) {
    plantFinished(500);
    RawDatabase(path).insertDocument("eval_traces", "BROKEN", R"({"taskID":"not a uuid"})");
    const auto trace = storedTrace(TraceStatus::succeeded, fixtureTime + std::chrono::hours{1});
    EXPECT_THROW(store->saveEvalTrace(trace), JsonDecodeError);
    // 500 planted rows, the broken one and the new one make 502: the new trace stays written
    // although the save threw, and the retention that failed removed nothing.
    EXPECT_EQ(traceRows(), 502);
}

TEST_F(TraceTables, RetentionDecodesTheTracesItCannotReadFromItsIndexAndThoseItDeletes) {
    // Beside 499 finished traces (completed one minute apart from fixtureTime on), one more row; then a
    // newer trace is saved, so that of 501 finished traces one goes: the oldest planted one, or the extra row
    // when it is older.
    enum class Gone { nothingAsTheSaveFails, extra, oldestPlanted, nothing };
    // `extra` is the payload stored as it stands, which lets a case hold text that is not JSON;
    // `gone` tells which row must be missing after the save.
    struct Case {
        std::string name;
        std::string extra;
        Gone gone;
    };
    // The same id serves every case, which works because each case has a database file of its own.
    const auto id = Uuid::random().text();
    const auto task = Uuid::random().text();
    const auto document = [&](Json fields) {
        Json trace = {{"id", id}, {"taskID", task}, {"status", "succeeded"}};
        // The fields of the case win over the defaults, so a given status replaces "succeeded"
        // while the id and task stay.
        trace.update(fields);
        return json::dump(trace);
    };
    // The planted traces span 0 to 498 minutes after fixtureTime, so ten hours after lies beyond
    // the last of them and ten hours before lies ahead of the first.
    const auto newest = iso8601(fixtureTime + std::chrono::hours{10});
    const auto oldest = iso8601(fixtureTime - std::chrono::hours{10});
    const std::vector<Case> cases = {
        {"not JSON", "{not json", Gone::nothingAsTheSaveFails},
        {"no task", json::dump(Json{{"id", id}, {"status", "succeeded"}, {"createdAt", newest}}),
         Gone::nothingAsTheSaveFails},
        {"a status of no known name", document({{"status", "exploded"}, {"createdAt", newest}}),
         Gone::nothingAsTheSaveFails},
        {"spans that do not decode, on a trace that goes", document({{"createdAt", oldest}, {"spans", 5}}),
         Gone::nothingAsTheSaveFails},
        // Only the traces that go are decoded whole, beside those whose fields the index cannot read.
        {"spans that do not decode, on a trace that stays", document({{"createdAt", newest}, {"spans", 5}}),
         Gone::oldestPlanted},
        // 10:59 at +02:00 is 08:59Z, before every planted trace, although its text sorts after theirs.
        {"a completion time in another offset",
         document({{"createdAt", oldest}, {"completedAt", "2026-03-01T10:59:00+02:00"}}), Gone::extra},
        {"no status, derived from the whole document",
         json::dump(Json{{"id", id}, {"taskID", task}, {"createdAt", oldest}}), Gone::extra},
        {"a running trace", document({{"status", "running"}, {"createdAt", oldest}}), Gone::nothing},
    };
    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        path = folder.path() / ("retention-" + std::to_string(index++) + ".sqlite");
        // Opening the store comes before the planting, as the raw inserts need the table to exist
        // in the new file. The assignment also closes the store of the previous case.
        store = std::make_unique<LocalSQLiteStore>(path.string(), clock);
        const auto planted = plantFinished(499);
        RawDatabase(path).insertDocument("eval_traces", id, testCase.extra);
        // Newer than all other rows in each case, so the saved trace itself is not the one to go.
        const auto saved = storedTrace(TraceStatus::succeeded, fixtureTime + std::chrono::hours{24});
        if (testCase.gone == Gone::nothingAsTheSaveFails) {
            EXPECT_THROW(store->saveEvalTrace(saved), JsonDecodeError);
        } else {
            store->saveEvalTrace(saved);
        }
        // 499 planted rows, the extra one and the saved one make 501. One goes if all of them are
        // finished and decode as far as needed. A running extra row leaves just 500 finished
        // traces, within the limit, and a failed save keeps all 501.
        const bool oneWent = testCase.gone == Gone::extra || testCase.gone == Gone::oldestPlanted;
        EXPECT_EQ(traceRows(), oneWent ? 500 : 501);
        const RawDatabase raw(path);
        // An undecodable extra row must also still be there, since the failing save deletes
        // nothing.
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {id}),
                  testCase.gone == Gone::extra ? 0 : 1);
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {planted.front().id.text()}),
                  testCase.gone == Gone::oldestPlanted ? 0 : 1);
    }
}

TEST_F(TraceTables, RetentionKeepsWhatTheRecordersRuleKeepsOfTheFetchedTraces) {
    // 700 traces of every status, many completed at one time, some terminal ones stored without a completion
    // time, written in one second: what stays after a save is what the recorder keeps of the fetched traces.
    const std::vector<TraceStatus> statuses = {TraceStatus::running, TraceStatus::succeeded, TraceStatus::failed,
                                               TraceStatus::needsAttention, TraceStatus::cancelled};
    {
        const RawDatabase raw(path);
        raw.exec("BEGIN;");
        for (int i = 0; i < 700; ++i) {
            // The five statuses take turns, so 700 rows hold 140 of each, which is 140 running and
            // 560 finished traces.
            const auto status = statuses[static_cast<std::size_t>(i) % statuses.size()];
            // Multiplying by 7 scatters the completion times over the hour instead of letting them
            // rise with the write order: rows 0, 1, 2 and 9 complete at minutes 0, 7, 14 and 3.
            // The pattern repeats after 60 rows, so 11 or 12 traces share each minute.
            const auto trace = storedTrace(status, fixtureTime + std::chrono::minutes{(i * 7) % 60});
            auto document = json::encode(trace);
            // Row 11, for example, is a succeeded trace that loses its completion time, so its
            // rank has to come from what else the document holds.
            if (i % 11 == 0) document.erase("completedAt");
            raw.insertDocument("eval_traces", trace.id.text(), json::dump(document));
        }
        raw.exec("COMMIT;");
    }
    // Fetched before the save, because the save already deletes the surplus rows that the
    // recorder's rule has to choose from.
    auto traces = store->fetchEvalTraces();
    const auto saved = storedTrace(TraceStatus::succeeded, fixtureTime + std::chrono::minutes{30});
    // The new trace goes to the front, where a fetch would return it as the latest write; the
    // order matters because it settles ties.
    traces.insert(traces.begin(), saved);
    std::set<std::string> expected;
    for (const auto& trace : StructuredTraceRecorder().retained(traces)) expected.insert(trace.id.text());

    store->saveEvalTrace(saved);
    std::set<std::string> stored;
    for (const auto& row : RawDatabase(path).rows("SELECT id FROM eval_traces;")) stored.insert(*row[0]);
    // All 140 running traces stay beside 500 of the 561 finished ones, 640 in all. The number is
    // checked on its own so that the two sets cannot agree on a wrong size.
    EXPECT_EQ(stored.size(), 500u + 700u / statuses.size());
    EXPECT_EQ(stored, expected);
}

TEST_F(TraceTables, TracesCompletedInOneSecondGoInTheOrderTheFetchReturns) {
    // Four traces with one completion time, written in one second: retention keeps those the fetch
    // returns first, the later writes.
    const auto stamp = fixtureTime - std::chrono::hours{1};
    std::vector<StructuredTrace> tied;
    {
        const RawDatabase raw(path);
        for (int i = 0; i < 4; ++i) {
            tied.push_back(storedTrace(TraceStatus::failed, stamp));
            raw.insertDocument("eval_traces", tied.back().id.text(), json::dump(json::encode(tied.back())));
        }
    }
    // These all complete at fixtureTime or later, so the four tied traces, an hour earlier, are
    // the oldest of the 501 now stored.
    plantFinished(497);
    std::vector<Uuid> fetchOrder;
    for (const auto& trace : store->fetchEvalTraces()) {
        // The shared completion time is enough to pick out the four, as no planted trace has it.
        if (trace.completedAt == stamp) fetchOrder.push_back(trace.id);
    }
    EXPECT_EQ(fetchOrder, (std::vector<Uuid>{tied[3].id, tied[2].id, tied[1].id, tied[0].id}));

    // This makes 502 finished traces, two too many, so two of the four tied ones must go. The
    // first two in fetch order, `tied[3]` and `tied[2]`, stay.
    store->saveEvalTrace(storedTrace(TraceStatus::succeeded, fixtureTime + std::chrono::hours{1}));
    const RawDatabase raw(path);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {fetchOrder[i].text()}), i < 2 ? 1 : 0)
            << i;
    }
}

TEST_F(TraceTables, TheTraceCountReadsNoDocument) {
    EXPECT_EQ(store->countEvalTraces(), 0u);
    plantFinished(3);
    store->saveEvalTrace(storedTrace(TraceStatus::running, fixtureTime));
    // The three finished traces and the running one are counted alike.
    EXPECT_EQ(store->countEvalTraces(), 4u);
    // A row that does not decode fails the fetch but is counted.
    RawDatabase(path).insertDocument("eval_traces", "BROKEN", "{not json");
    EXPECT_THROW(store->fetchEvalTraces(), JsonDecodeError);
    EXPECT_EQ(store->countEvalTraces(), 5u);
}

TEST_F(TraceTables, ADatabaseFromBeforeTheTraceIndexGetsItAtOpenFromTheStoredTraces) {
    // The store is closed before its index is dropped, so that the later open meets the file as
    // one without the index.
    store.reset();
    RawDatabase(path).exec("DROP INDEX eval_traces_retention_idx;");
    // Planted while the index is missing, so only the open that follows can bring these rows into
    // it.
    const auto planted = plantFinished(500);
    store = std::make_unique<LocalSQLiteStore>(path.string(), clock);
    const RawDatabase raw(path);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'eval_traces_retention_idx';"), 1);

    store->saveEvalTrace(storedTrace(TraceStatus::succeeded, fixtureTime + std::chrono::hours{24}));
    // The oldest planted trace can be found and dropped only if the new index covers the rows that
    // were there before it.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {planted.front().id.text()}), 0);
    EXPECT_EQ(traceRows(), 500);
    // SQLite's integrity check also compares index entries with table rows, so it would report an
    // index that was filled incompletely.
    EXPECT_EQ(raw.integrityCheck(), "ok");
}

TEST_F(TraceTables, OlderTracesLoseTheirPromptOnceAtOpen) {
    const auto withPrompt = Uuid::random();
    const auto withoutID = Uuid::random();
    const auto taskID = Uuid::random();
    const auto current = storedTrace(TraceStatus::succeeded, fixtureTime);
    // Saved by the current store before the others are planted; the open must tell this row from
    // the older ones and leave it as it is.
    store->saveEvalTrace(current);
    store.reset();
    {
        const RawDatabase raw(path);
        raw.insertDocument("eval_traces", withPrompt.text(),
                           json::dump(Json{{"id", withPrompt.text()},
                                           {"taskID", taskID.text()},
                                           {"prompt", "deploy with token hunter2"},
                                           {"status", "failed"},
                                           {"createdAt", "2020-01-01T00:00:00Z"}}));
        raw.insertDocument("eval_traces", withoutID.text(),
                           json::dump(Json{{"taskID", taskID.text()}, {"createdAt", "2020-01-01T00:00:00Z"}}));
    }
    // The scrub stamps the rows it rewrites with the clock's time. An hour's step makes a
    // rewritten row differ from one that kept its first save time.
    clock->advance(std::chrono::hours{1});
    store = std::make_unique<LocalSQLiteStore>(path.string(), clock);

    const RawDatabase raw(path);
    const auto scrubbed = json::parse(raw.text("SELECT payload FROM eval_traces WHERE id = ?;", {withPrompt.text()}));
    EXPECT_FALSE(scrubbed.contains("prompt"));
    // The fingerprint takes the prompt's place, so equal prompts can still be matched without
    // their text.
    EXPECT_EQ(scrubbed["promptFingerprint"], PromptPrivacy::fingerprint("deploy with token hunter2"));
    const auto identified = json::parse(raw.text("SELECT payload FROM eval_traces WHERE id = ?;", {withoutID.text()}));
    // A document without an id gets the one of its row.
    EXPECT_EQ(identified["id"], withoutID.text());
    // The current row was left alone.
    EXPECT_EQ(raw.text("SELECT updated_at FROM eval_traces WHERE id = ?;", {current.id.text()}), iso8601(fixtureTime));
    const auto rewrittenAt = raw.text("SELECT updated_at FROM eval_traces WHERE id = ?;", {withPrompt.text()});
    EXPECT_EQ(rewrittenAt, iso8601(fixtureTime + std::chrono::hours{1}));

    store.reset();
    // Were the scrub to run on the same row again, its time would now be two hours after
    // fixtureTime instead of one.
    clock->advance(std::chrono::hours{1});
    store = std::make_unique<LocalSQLiteStore>(path.string(), clock);
    EXPECT_EQ(raw.text("SELECT updated_at FROM eval_traces WHERE id = ?;", {withPrompt.text()}), rewrittenAt);
}

TEST_F(TraceTables, AnUndecodableOlderTraceKeepsTheDatabaseFromOpeningAndUnchanged) {
    store.reset();
    {
        // The readable row with a prompt is written before the broken one, so there is a row the
        // scrub could change beside the one that makes it fail.
        const RawDatabase raw(path);
        raw.insertDocument("eval_traces", Uuid::random().text(),
                           json::dump(Json{{"taskID", Uuid::random().text()}, {"prompt", "secret"}}));
        raw.insertDocument("eval_traces", "BROKEN", "{not json");
    }
    EXPECT_THROW(LocalSQLiteStore(path.string(), clock), JsonDecodeError);
    // The prompt must still be there: the open changes either all older rows or none. The quotes
    // in the pattern keep it from matching the key "promptFingerprint", which a scrubbed row would
    // have.
    EXPECT_EQ(RawDatabase(path).integer("SELECT COUNT(*) FROM eval_traces WHERE payload LIKE '%\"prompt\"%';"), 1);
}

}  // namespace
