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
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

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
    std::unique_ptr<LocalSQLiteStore> store = std::make_unique<LocalSQLiteStore>(path.string(), clock);

    /// Plants `count` finished traces directly, the oldest completed first, as earlier saves left them.
    std::vector<StructuredTrace> plantFinished(int count) {
        std::vector<StructuredTrace> planted;
        const RawDatabase raw(path);
        raw.exec("BEGIN;");
        for (int i = 0; i < count; ++i) {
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
    trace.verification = VerificationReport{};
    store->saveEvalTrace(trace);
    const auto made = *StructuredTraceRecorder().regressionCase(trace, "policy", {"build"}, fixtureTime);
    store->saveBatch([&](SaveBatch& batch) { batch.saveRegressionCase(made); });

    LocalSQLiteStore reopened(path.string(), clock);
    auto expected = trace;
    expected.verification.reset();
    EXPECT_EQ(reopened.fetchEvalTraces(), std::vector{expected});
    EXPECT_EQ(reopened.fetchRegressionCases(), std::vector{made});
    const auto payload = RawDatabase(path).text("SELECT payload FROM eval_traces;");
    EXPECT_EQ(payload.find("Fix the upload"), std::string::npos);
    EXPECT_EQ(payload.find("verification"), std::string::npos);
}

TEST_F(TraceTables, SavingATraceKeepsTheRunningOnesAndTheNewestFiveHundredOthers) {
    const auto planted = plantFinished(500);
    const auto running = storedTrace(TraceStatus::running, fixtureTime - std::chrono::hours{24});
    store->saveEvalTrace(running);
    EXPECT_EQ(traceRows(), 501);

    store->saveEvalTrace(storedTrace(TraceStatus::failed, fixtureTime + std::chrono::hours{24}));
    EXPECT_EQ(traceRows(), 501);
    const RawDatabase raw(path);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {planted.front().id.text()}), 0);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {planted[1].id.text()}), 1);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {running.id.text()}), 1);

    // A trace that is itself older than the 500th newest goes at once.
    const auto old = storedTrace(TraceStatus::succeeded, fixtureTime - std::chrono::hours{48});
    store->saveEvalTrace(old);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM eval_traces WHERE id = ?;", {old.id.text()}), 0);
}

TEST_F(TraceTables, ALegacyTraceWithoutAnIdKeepsItsRowsIdAndIsNotDroppedForLackingOne) {
    const auto rowID = Uuid::random();
    const auto taskID = Uuid::random();
    plantFinished(499);
    // The newest of all, written before traces carried an id.
    RawDatabase(path).insertDocument("eval_traces", rowID.text(),
                                     json::dump(Json{{"taskID", taskID.text()},
                                                     {"status", "succeeded"},
                                                     {"createdAt", iso8601(fixtureTime + std::chrono::hours{10})}}));
    const auto legacy = store->fetchEvalTraces();
    EXPECT_EQ(legacy.back().id, rowID);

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
    EXPECT_EQ(traceRows(), 502);
}

TEST_F(TraceTables, OlderTracesLoseTheirPromptOnceAtOpen) {
    const auto withPrompt = Uuid::random();
    const auto withoutID = Uuid::random();
    const auto taskID = Uuid::random();
    const auto current = storedTrace(TraceStatus::succeeded, fixtureTime);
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
    clock->advance(std::chrono::hours{1});
    store = std::make_unique<LocalSQLiteStore>(path.string(), clock);

    const RawDatabase raw(path);
    const auto scrubbed = json::parse(raw.text("SELECT payload FROM eval_traces WHERE id = ?;", {withPrompt.text()}));
    EXPECT_FALSE(scrubbed.contains("prompt"));
    EXPECT_EQ(scrubbed["promptFingerprint"], PromptPrivacy::fingerprint("deploy with token hunter2"));
    const auto identified = json::parse(raw.text("SELECT payload FROM eval_traces WHERE id = ?;", {withoutID.text()}));
    EXPECT_EQ(identified["id"], withoutID.text());
    // The current row was left alone.
    EXPECT_EQ(raw.text("SELECT updated_at FROM eval_traces WHERE id = ?;", {current.id.text()}), iso8601(fixtureTime));
    const auto rewrittenAt = raw.text("SELECT updated_at FROM eval_traces WHERE id = ?;", {withPrompt.text()});
    EXPECT_EQ(rewrittenAt, iso8601(fixtureTime + std::chrono::hours{1}));

    store.reset();
    clock->advance(std::chrono::hours{1});
    store = std::make_unique<LocalSQLiteStore>(path.string(), clock);
    EXPECT_EQ(raw.text("SELECT updated_at FROM eval_traces WHERE id = ?;", {withPrompt.text()}), rewrittenAt);
}

TEST_F(TraceTables, AnUndecodableOlderTraceKeepsTheDatabaseFromOpeningAndUnchanged) {
    store.reset();
    {
        const RawDatabase raw(path);
        raw.insertDocument("eval_traces", Uuid::random().text(),
                           json::dump(Json{{"taskID", Uuid::random().text()}, {"prompt", "secret"}}));
        raw.insertDocument("eval_traces", "BROKEN", "{not json");
    }
    EXPECT_THROW(LocalSQLiteStore(path.string(), clock), JsonDecodeError);
    EXPECT_EQ(RawDatabase(path).integer("SELECT COUNT(*) FROM eval_traces WHERE payload LIKE '%\"prompt\"%';"), 1);
}

}  // namespace
