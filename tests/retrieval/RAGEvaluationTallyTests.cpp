/*
 * Evidence lists with known ranks, channels and token counts are fed to a tally, and the report it
 * gives is compared with figures worked out by hand. Small helpers build the lists and ask for a
 * report with a fixed date, so that whole reports can be compared. The later tests fill in a
 * report directly, to check its pass rule and its JSON form in both directions. The last one pins
 * the fixed evaluation cases, which an earlier test also replays through a tally.
 */
#include "retrieval/RAGEvaluationTally.hpp"

#include "retrieval/RAGEvalCorpus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

using Channel = RAGRetrievalChannel;
// Midnight UTC on a whole day, so the JSON test can expect the exact text 2025-03-04T00:00:00Z.
const Date createdAt = Date{std::chrono::sys_days{std::chrono::year{2025} / 3 / 4}};

// One evidence item at `path` (none for an item without a location), reached through `channels`.
ContextEvidence item(std::optional<std::string> path, std::vector<Channel> channels = {Channel::fullText}) {
    ContextEvidence evidence;
    evidence.title = path.value_or("note");
    if (path) evidence.sourceLocation = RAGSourceLocation::make(*path, 1, 2, "fingerprint");
    evidence.retrievalChannels = std::move(channels);
    return evidence;
}

// `count` items of which the one at `hitRank` (1-based; 0 for none) is the case's file.
std::vector<ContextEvidence> ranked(std::size_t count, std::size_t hitRank, const std::string& relevant = "a.swift") {
    std::vector<ContextEvidence> items;
    for (std::size_t rank = 1; rank <= count; ++rank) {
        // The rank in each filler name keeps the paths distinct, and none of them equals a
        // relevant path. Ranks start at 1, so a `hitRank` of 0 matches no item.
        items.push_back(item(rank == hitRank ? relevant : "other" + std::to_string(rank) + ".swift"));
    }
    return items;
}

// Two relevant paths, so that a list can hold a second hit: finding either one is enough for
// recall, and neither counts as noise.
const RAGEvalCase caseA{"a", "query", TaskType::question, {"a.swift", "b.md"}};

// Uses a complete index and no privacy violations, so the verdict depends only on what was added
// to the tally.
RAGEvaluationReport reportOf(const RAGEvaluationTally& tally) {
    return tally.report(true, {}, createdAt);
}

}  // namespace

TEST(RAGEvaluationTally, NoCasesGiveZeroesAndFail) {
    const auto report = RAGEvaluationTally().report(true, {}, createdAt);
    // The fields not set here keep their defaults, so the comparison also shows that dividing by
    // zero cases leaves no NaN: a NaN would not compare equal.
    RAGEvaluationReport expected;
    expected.indexComplete = true;
    expected.createdAt = createdAt;
    EXPECT_EQ(report, expected);
    EXPECT_FALSE(report.passed);
}

TEST(RAGEvaluationTally, RanksHitsAndNoiseWithinTheFirstTen) {
    RAGEvaluationTally tally;
    tally.add(caseA, ranked(12, 3), 0.5, 10, 100);    // first hit third: 1/3 and nine noise items
    tally.add(caseA, ranked(12, 11), 0.25, 10, 100);  // relevant file eleventh: a miss and ten noise items
    auto twoHits = ranked(4, 2);
    twoHits.push_back(item("b.md"));  // a later hit does not change the rank
    tally.add(caseA, twoHits, 1.0, 10, 100);
    tally.add(caseA, {item(std::nullopt), item("a.swift")}, 0, 10, 100);  // no location is never a hit
    const auto report = reportOf(tally);
    EXPECT_EQ(report.caseCount, 4);
    EXPECT_DOUBLE_EQ(report.recallAt10, 3.0 / 4);
    // The miss adds 0 but still counts as a case: (1/3 + 0 + 1/2 + 1/2) / 4 = 1/3.
    EXPECT_DOUBLE_EQ(report.meanReciprocalRank, (1.0 / 3 + 0 + 1.0 / 2 + 1.0 / 2) / 4);
    // Noise is pooled over all items, not averaged per case: 23 of 27, about 0.85, where the mean
    // of the four rates 0.9, 1, 0.6 and 0.5 would be 0.75. The lists of twelve count as ten items
    // each.
    EXPECT_DOUBLE_EQ(report.top10NoiseRate, (9.0 + 10 + 3 + 1) / (10 + 10 + 5 + 2));
    EXPECT_DOUBLE_EQ(report.meanBudgetUtilization, (0.5 + 0.25 + 1.0 + 0) / 4);
    EXPECT_EQ(report.budgetOverrunCount, 0);
    EXPECT_FALSE(report.passed);
}

TEST(RAGEvaluationTally, CountsChannelsOfTheFirstTenItemsOnly) {
    RAGEvaluationTally tally;
    auto items = ranked(11, 1);
    items[0].retrievalChannels = {Channel::symbolDefinition, Channel::fullText};
    // An item without channels adds nothing, so the first list gives nine fullText hits (items 0
    // and 2 to 9) and the second list gives the tenth. The eleventh item's gitDiffHunk gets no
    // entry at all, not even a zero.
    items[1].retrievalChannels = {};
    items[10].retrievalChannels = {Channel::gitDiffHunk};
    tally.add(caseA, items, 0.1, 1, 1);
    tally.add(caseA, {item("a.swift", {Channel::testMapping, Channel::fullText})}, 0.1, 1, 1);
    EXPECT_EQ(reportOf(tally).channelHits,
              (std::map<std::string, std::int64_t>{{"fullText", 10}, {"symbolDefinition", 1}, {"testMapping", 1}}));
}

TEST(RAGEvaluationTally, AnOverrunIsMeasuredAgainstTheBudgetAsConfigured) {
    RAGEvaluationTally tally;
    // Using exactly the budget is no overrun, whether that is 0 of 0 or 500 of 500. The three that
    // count are 1 of 0, 501 of 500 and 5 of -3.
    tally.add(caseA, ranked(1, 1), 1.0, 0, 0);
    tally.add(caseA, ranked(1, 1), 1.0, 1, 0);  // budget 0: a retrieval that used a token overran it
    tally.add(caseA, ranked(1, 1), 1.0, 500, 500);
    tally.add(caseA, ranked(1, 1), 1.0, 501, 500);
    tally.add(caseA, ranked(1, 1), 0.0, 5, -3);
    const auto report = reportOf(tally);
    EXPECT_EQ(report.budgetOverrunCount, 3);
    // Every case here is a hit at rank 1 without noise, so the overruns alone fail the report.
    EXPECT_FALSE(report.passed);
}

TEST(RAGEvaluationTally, OneMissAmongTheSixFixedCasesFails) {
    RAGEvaluationTally tally;
    const auto& cases = RAGEvalCorpus::fixedCases();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& relevant = *cases[index].relevantPaths.begin();
        // The first case gets one unrelated item, which is both its miss and the only noise; the
        // others get just their own file.
        tally.add(cases[index], index == 0 ? ranked(1, 0) : std::vector{item(relevant)}, 0.4, 10, 100);
    }
    const auto report = reportOf(tally);
    EXPECT_DOUBLE_EQ(report.recallAt10, 5.0 / 6);
    EXPECT_DOUBLE_EQ(report.meanReciprocalRank, 5.0 / 6);
    EXPECT_DOUBLE_EQ(report.top10NoiseRate, 1.0 / 6);
    // Recall alone decides this: 5/6 is below 0.9, while the same value passes the 0.8 bound for
    // reciprocal rank and 1/6 is within the 0.35 allowed for noise.
    EXPECT_FALSE(report.passed);
}

TEST(RAGEvaluationReport, PassesOnlyWhenEveryThresholdHolds) {
    RAGEvaluationReport good;
    good.caseCount = 10;
    good.recallAt10 = 0.9;
    good.meanReciprocalRank = 0.8;
    good.top10NoiseRate = 0.35;
    good.indexComplete = true;
    EXPECT_TRUE(good.meetsThresholds()) << "every bound is inclusive";
    // Works on a copy of `good`, so each failing report breaks exactly one condition and no change
    // carries over to the next.
    const auto changed = [&](auto change) {
        auto report = good;
        change(report);
        return report;
    };
    const RAGEvaluationReport failing[] = {
        changed([](auto& r) { r.caseCount = 0; }),
        changed([](auto& r) { r.recallAt10 = 0.8999; }),
        changed([](auto& r) { r.meanReciprocalRank = 0.7999; }),
        changed([](auto& r) { r.top10NoiseRate = 0.3501; }),
        changed([](auto& r) { r.budgetOverrunCount = 1; }),
        changed([](auto& r) { r.indexComplete = false; }),
        changed([](auto& r) { r.privacyViolations = {"Persistent RAG state contains forbidden marker: x"}; }),
    };
    for (const auto& report : failing) EXPECT_FALSE(report.meetsThresholds()) << json::dump(json::encode(report));

    // The tally's verdict is the same rule.
    RAGEvaluationTally tally;
    // A single case hit at rank 1 gives recall 1, reciprocal rank 1 and no noise. The next two
    // reports come from the same tally and differ from the passing one in one argument each.
    tally.add(caseA, ranked(1, 1), 0.5, 10, 100);
    EXPECT_TRUE(reportOf(tally).passed);
    EXPECT_FALSE(tally.report(false, {}, createdAt).passed);
    EXPECT_FALSE(tally.report(true, {"finding"}, createdAt).passed);
}

TEST(RAGEvaluationReport, JSONHasExactlyTheElevenKeysAllRequired) {
    RAGEvaluationReport report;
    report.caseCount = 6;
    report.recallAt10 = 5.0 / 6;
    report.meanReciprocalRank = 0.75;
    report.top10NoiseRate = 0.125;
    report.meanBudgetUtilization = 0.5;
    report.budgetOverrunCount = 1;
    report.indexComplete = true;
    report.channelHits = {{"fullText", 7}, {"governance", 2}};
    report.privacyViolations = {"a", "b"};
    report.passed = false;
    report.createdAt = createdAt;
    const Json encoded = json::encode(report);
    // Comparing the dumped text fixes the key order as well as the values. The digits printed for
    // 5/6 are enough to read back the same double, which the equality after decoding needs.
    EXPECT_EQ(json::dump(encoded),
              R"({"caseCount":6,"recallAt10":0.8333333333333334,"meanReciprocalRank":0.75,"top10NoiseRate":0.125,)"
              R"("meanBudgetUtilization":0.5,"budgetOverrunCount":1,"indexComplete":true,)"
              R"("channelHits":{"fullText":7,"governance":2},"privacyViolations":["a","b"],"passed":false,)"
              R"("createdAt":"2025-03-04T00:00:00Z"})");
    EXPECT_EQ(json::decode<RAGEvaluationReport>(encoded), report);
    auto extra = encoded;
    extra["note"] = "ignored";
    EXPECT_EQ(json::decode<RAGEvaluationReport>(extra), report);
    for (const auto& [key, value] : encoded.items()) {
        // Erases from a copy, because the loop is still iterating over `encoded`.
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<RAGEvaluationReport>(missing), JsonDecodeError) << key;
    }
    auto wrong = encoded;
    // A count given as the string "7" must be rejected, not converted to a number.
    wrong["channelHits"] = Json{{"fullText", "7"}};
    EXPECT_THROW(json::decode<RAGEvaluationReport>(wrong), JsonDecodeError);
}

TEST(RAGEvalCorpus, HoldsTheSixFixedCasesInOrderEachWithOnePath) {
    const auto& cases = RAGEvalCorpus::fixedCases();
    std::vector<std::string> ids;
    for (const auto& evalCase : cases) {
        ids.push_back(evalCase.id);
        EXPECT_EQ(evalCase.relevantPaths.size(), 1U) << evalCase.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"symbol", "chinese", "compiler-error", "cross-file-import", "test-mapping",
                                             "historical-decision"}));
    // Comparing addresses shows that both calls return the same object, not merely equal lists.
    EXPECT_EQ(&RAGEvalCorpus::fixedCases(), &cases) << "built once";
}
