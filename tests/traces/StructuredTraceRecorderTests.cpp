/*
 * Checks what the structured recorder does with finished spans and with lists of traces: it works
 * out durations, decides which traces stay and in what order, and exports them as JSON lines.
 * Small builders make spans and traces that differ only in status and time, and random identities
 * tell the traces apart afterwards. Retention is checked by comparing the identities that come
 * back with those that went in. The export is compared byte for byte with one stored line.
 */
#include "traces/StructuredTraceRecorder.hpp"

#include "TraceFixtures.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Only the three time values vary; the rest is filler that does not affect the duration.
TraceSpan spanLasting(Date start, Date end, std::optional<std::chrono::nanoseconds> elapsed) {
    return StructuredTraceRecorder().completedSpan(
        Uuid::random(), std::nullopt, TraceOperation::task, "whole run", TraceStatus::succeeded, start, end, elapsed,
        TokenUsage::unavailable(), CostObservation::unavailable(), std::nullopt, {});
}

TEST(StructuredTraceRecorder, ACompletedSpanAlwaysHasAnEndAndADurationNeverNegative) {
    const auto start = traceFixtureTime();
    // Without a measured time the duration is end minus start: 1999 microseconds become 1 ms, cut
    // and not rounded, and an end 2 s before the start becomes 0. A measured time wins over the
    // dates: 1,999,900,000 ns give 1999 although start and end are equal, and -3 s gives 0
    // although the end is an hour later.
    const struct {
        Date end;
        std::optional<std::chrono::nanoseconds> elapsed;
        std::int64_t milliseconds;
    } cases[] = {
        {start - std::chrono::seconds{2}, std::nullopt, 0},
        {start + std::chrono::milliseconds{1500}, std::nullopt, 1500},
        {start + std::chrono::microseconds{1999}, std::nullopt, 1},
        {start, std::chrono::nanoseconds{1'999'900'000}, 1999},
        {start + std::chrono::hours{1}, std::chrono::seconds{-3}, 0},
    };
    for (const auto& row : cases) {
        const auto span = spanLasting(start, row.end, row.elapsed);
        EXPECT_EQ(span.durationMilliseconds, row.milliseconds);
        EXPECT_TRUE(span.endedAt);
    }
}

// A finished status without a completion second still gets a completion time, since building the
// trace fills in the creation time.
StructuredTrace traceAt(TraceStatus status, int createdSecond, std::optional<int> completedSecond) {
    StructuredTrace parts;
    parts.id = Uuid::random();
    return StructuredTrace::make(
        std::move(parts), "p", status, traceFixtureTime(createdSecond),
        completedSecond ? std::optional<Date>(traceFixtureTime(*completedSecond)) : std::nullopt);
}

std::vector<Uuid> idsOf(const std::vector<StructuredTrace>& traces) {
    std::vector<Uuid> ids;
    for (const auto& trace : traces) ids.push_back(trace.id);
    return ids;
}

TEST(StructuredTraceRecorder, RetainsEveryRunningTraceAndTheNewestFiveHundredOthers) {
    const StructuredTraceRecorder recorder;
    EXPECT_TRUE(recorder.retained({}).empty());

    std::vector<StructuredTrace> mixed;
    // 600 running traces are more than the limit of 500, which shows that they are not counted
    // against it.
    for (int i = 0; i < 600; ++i) mixed.push_back(traceAt(TraceStatus::running, i, std::nullopt));
    for (int i = 0; i < 10; ++i) mixed.push_back(traceAt(TraceStatus::succeeded, i, i));
    const auto kept = recorder.retained(mixed);
    ASSERT_EQ(kept.size(), 610U);
    const auto keptIDs = idsOf(kept);
    const auto givenIDs = idsOf(mixed);
    // Running traces come first, in the order given, and are not sorted by time.
    EXPECT_TRUE(std::equal(givenIDs.begin(), givenIDs.begin() + 600, keptIDs.begin()));
    // The finished ones follow, newest first: index 609 was completed at second 9, the latest of
    // the ten, so it stands at place 600.
    EXPECT_EQ(kept[600].id, mixed[609].id);

    std::vector<StructuredTrace> terminal;
    for (int i = 0; i < 501; ++i) terminal.push_back(traceAt(TraceStatus::failed, 1000 + i, 1000 + i));
    // The oldest trace moves to the middle, so that dropping the first or last element instead of
    // the oldest would be noticed.
    std::swap(terminal[0], terminal[250]);
    const auto oldest = terminal[250].id;
    const auto pruned = recorder.retained(terminal);
    ASSERT_EQ(pruned.size(), 500U);
    for (const auto& trace : pruned) EXPECT_NE(trace.id, oldest);
    // Index 500 has the latest time, second 1500, and the swap did not touch it.
    EXPECT_EQ(pruned.front().id, terminal[500].id);
}

TEST(StructuredTraceRecorder, OrdersByCompletionElseCreationAndKeepsTheEarlierOfEqualTimes) {
    const StructuredTraceRecorder recorder;
    // A terminal trace without a completion time sorts by its creation time.
    auto noCompletion = traceAt(TraceStatus::cancelled, 50, std::nullopt);
    // Building the trace filled this in for a finished status, so it has to be cleared afterwards
    // to reach the fallback.
    noCompletion.completedAt.reset();
    const auto completedEarlier = traceAt(TraceStatus::succeeded, 0, 40);
    // Creation at second 50 beats completion at second 40, so the trace without a completion time
    // comes first.
    EXPECT_EQ(idsOf(recorder.retained({completedEarlier, noCompletion})),
              (std::vector<Uuid>{noCompletion.id, completedEarlier.id}));

    std::vector<StructuredTrace> traces;
    // These 499 are all newer than second 10 and leave a single place for the two equal traces
    // that follow.
    for (int i = 0; i < 499; ++i) traces.push_back(traceAt(TraceStatus::succeeded, 100 + i, 100 + i));
    const auto first = traceAt(TraceStatus::succeeded, 10, 10);
    const auto second = traceAt(TraceStatus::succeeded, 10, 10);
    traces.push_back(first);
    traces.push_back(second);
    const auto kept = idsOf(recorder.retained(traces));
    // The one given first takes the last place, so the sort must not reorder equal times.
    EXPECT_EQ(kept.back(), first.id);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), second.id), 0);
}

// Keys are sorted at each level, unlike in the replay line, which has its own order. The fixture's
// "prompt" attribute is missing because spans drop it.
const std::string fixedTraceLine =
    R"({"completedAt":"2026-12-12T10:00:02Z","createdAt":"2026-12-12T10:00:00Z",)"
    R"("failure":{"category":"verification","code":"VERIFY_FAILED",)"
    R"("fingerprint":"94af4ab2f77f348bf170c6467026421e42e9120e17315647cd96a8044a9cd5ad","summary":"exit 1"},)"
    R"("id":"11111111-1111-4111-8111-111111111111","modelRoutes":[],)"
    R"("promptFingerprint":"88ef29699d5a8a58c41f00f547d39eedf56419158a74d8ee29366baf8fe87b90",)"
    R"("spans":[{"attributes":{"branch":"feature\/x","role":"implementer"},)"
    R"("cost":{"availability":"unavailable","currency":"USD"},"durationMilliseconds":1500,)"
    R"("endedAt":"2026-12-12T10:00:01Z","failure":{"category":"verification","code":"VERIFY_FAILED",)"
    R"("fingerprint":"94af4ab2f77f348bf170c6467026421e42e9120e17315647cd96a8044a9cd5ad","summary":"exit 1"},)"
    R"("id":"33333333-3333-4333-8333-333333333333","name":"verify a\/b","operation":"verification",)"
    R"("startedAt":"2026-12-12T10:00:00Z","status":"failed",)"
    R"("tokenUsage":{"availability":"providerReported","inputTokens":10,"outputTokens":5}}],)"
    R"("status":"failed","taskID":"22222222-2222-4222-8222-222222222222"})";

TEST(StructuredTraceRecorder, JsonLinesAreByteExactWithSortedKeys) {
    const StructuredTraceRecorder recorder;
    EXPECT_EQ(recorder.jsonLines({}), "");
    EXPECT_EQ(recorder.jsonLines({fixedFailedTrace()}), fixedTraceLine);
    // The newline stands between traces only; the last line has none after it.
    EXPECT_EQ(recorder.jsonLines({fixedFailedTrace(), fixedFailedTrace()}), fixedTraceLine + "\n" + fixedTraceLine);
}

TEST(StructuredTraceRecorder, TextThatIsNotUTF8FailsTheWholeExport) {
    auto broken = fixedFailedTrace();
    broken.spans[0].name = "bad \xC3(";
    try {
        // The sound trace comes first, yet no partial text is returned: one bad trace fails the
        // whole call.
        StructuredTraceRecorder().jsonLines({fixedFailedTrace(), broken});
        FAIL() << "expected a failure";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.kind(), TolvarineError::Kind::commandFailed);
        EXPECT_STREQ(error.what(), "Could not encode structured trace as UTF-8 JSON.");
    }
}

}  // namespace
