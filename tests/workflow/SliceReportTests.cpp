// The values derived from a slice execution report and its waves, and the stored form of the options of
// a slice run.
#include "workflow/SliceExecutionOptions.hpp"
#include "workflow/SliceExecutionReport.hpp"

#include "foundation/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace std::chrono_literals;

namespace {

// Whole seconds, so any fraction in a test's times comes from the offset it adds.
const Date sliceReportBase = wholeSeconds(currentDate());

SliceExecutionWave waveOf(std::int64_t index, std::vector<std::string> titles, Date startedAt, Date completedAt) {
    return SliceExecutionWave{Uuid::random(), index, std::move(titles), startedAt, completedAt};
}

// Only the state is set, since it is the only part of a result that these tests vary.
AgentWorkResult resultIn(AgentWorkState state) {
    AgentWorkResult result;
    result.state = state;
    return result;
}

// An empty report counts as succeeded: nothing failed and nothing was blocked. Asking for the wave
// of no title gives no value, as an unknown title does.
TEST(SliceReportDerivedValuesTest, AReportWithoutWavesHasNoPeakDurationOrWave) {
    SliceExecutionReport report;
    EXPECT_EQ(report.peakParallelism(), 0);
    EXPECT_EQ(report.durationMilliseconds(), 0);
    EXPECT_FALSE(report.waveIndex(std::string("A")));
    EXPECT_FALSE(report.waveIndex(std::nullopt));
    EXPECT_TRUE(report.succeeded());
}

TEST(SliceReportDerivedValuesTest, OnlyAFailedResultOrADependencyIssueFailsTheRun) {
    SliceExecutionReport report;
    // Skipped, queued and running work does not fail a run, though it has not succeeded either.
    report.results = {resultIn(AgentWorkState::skipped), resultIn(AgentWorkState::queued),
                      resultIn(AgentWorkState::running), resultIn(AgentWorkState::succeeded)};
    EXPECT_TRUE(report.succeeded());
    report.dependencyIssues = {"Missing or cyclic dependency blocked A."};
    EXPECT_FALSE(report.succeeded());
    // Cleared so that the failed result alone decides the last check.
    report.dependencyIssues.clear();
    report.results.push_back(resultIn(AgentWorkState::failed));
    EXPECT_FALSE(report.succeeded());
}

TEST(SliceReportDerivedValuesTest, DurationsAreWholeMillisecondsAndNeverNegative) {
    const auto start = sliceReportBase + 10s;
    // 250,900 microseconds are cut to 250 milliseconds, not rounded to 251.
    EXPECT_EQ(waveOf(1, {}, start, start + 250'900us).durationMilliseconds(), 250);
    // A completion before the start, as after a clock change, gives 0.
    EXPECT_EQ(waveOf(1, {}, start, start - 1s).durationMilliseconds(), 0);

    SliceExecutionReport report;
    // The run lasts from the first wave's start to the last wave's completion, 0 to 3,500 ms. The
    // peak is the largest number of titles in one wave, here the three of the second.
    report.waves = {waveOf(1, {"A"}, sliceReportBase, sliceReportBase + 1s),
                    waveOf(2, {"B", "C", "D"}, sliceReportBase + 1s, sliceReportBase + 3500ms),
                    waveOf(3, {"E", "F"}, sliceReportBase + 3500ms, sliceReportBase + 3500ms)};
    EXPECT_EQ(report.durationMilliseconds(), 3500);
    EXPECT_EQ(report.peakParallelism(), 3);
    // The first and last waves by position, whatever their times: here the last ends before the first
    // starts.
    std::swap(report.waves.front(), report.waves.back());
    // The first wave now starts at 3,500 ms and the last completes at 1,000 ms. The difference of
    // -2,500 becomes 0.
    EXPECT_EQ(report.durationMilliseconds(), 0);
}

TEST(SliceReportDerivedValuesTest, TheWaveOfATitleIsTheIndexOfTheFirstWaveHoldingItExactly) {
    SliceExecutionReport report;
    // The indexes 7 and 2 match neither the positions nor their order, so the results show that
    // the wave's stored index is returned, and that the search goes by position and not by the
    // lowest index.
    report.waves = {waveOf(7, {"Build"}, sliceReportBase, sliceReportBase),
                    waveOf(2, {"Build", "Docs"}, sliceReportBase, sliceReportBase)};
    EXPECT_EQ(report.waveIndex(std::string("Build")), 7);
    EXPECT_EQ(report.waveIndex(std::string("Docs")), 2);
    EXPECT_FALSE(report.waveIndex(std::string("build")));
    EXPECT_FALSE(report.waveIndex(std::string("Missing")));
}

TEST(SliceExecutionOptionsTest, TheThreeKeysAreWrittenAndRequired) {
    // Positional: delegated execution, verification commands, time-out in seconds. The differing
    // flags reveal a swap of the two.
    const SliceExecutionOptions options{true, false, 180};
    const auto json = json::encode(options);
    EXPECT_EQ(json,
              Json::parse(R"({"executeDelegatedCodex":true,"runVerificationCommands":false,"timeoutSeconds":180.0})"));
    EXPECT_EQ(json::decode<SliceExecutionOptions>(json), options);
    for (const auto* key : {"executeDelegatedCodex", "runVerificationCommands", "timeoutSeconds"}) {
        // A fresh copy for each key, so exactly one is missing each time. There is no default to
        // fall back on: decoding must throw.
        auto without = json;
        without.erase(key);
        EXPECT_THROW(json::decode<SliceExecutionOptions>(without), JsonDecodeError) << key;
    }
}

}  // namespace
