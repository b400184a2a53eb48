#include "context/RAGQueryPlanSummary.hpp"
#include "context/RAGRetrievalDiagnostics.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvarine;

namespace {

RAGRetrievalDiagnostics diagnostics(std::int64_t budget, std::int64_t used) {
    return RAGRetrievalDiagnostics::make(RAGRetrievalStatus::complete, 10, 2, 30, 5, budget, used, "idx", {}, {});
}

}  // namespace

TEST(RAGRetrievalDiagnostics, ComputesUtilisation) {
    struct Case {
        std::int64_t budget, used, storedBudget, storedUsed;
        double utilisation;
    };
    const Case cases[] = {
        {0, 100, 0, 100, 0},
        {-50, 100, 0, 100, 0},
        {12000, 3000, 12000, 3000, 0.25},
        {12000, 15000, 12000, 15000, 1},
        {12000, 12000, 12000, 12000, 1},
        {12000, -7, 12000, 0, 0},
        {1, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const auto made = diagnostics(c.budget, c.used);
        EXPECT_EQ(made.tokenBudget, c.storedBudget) << c.budget << "/" << c.used;
        EXPECT_EQ(made.usedTokens, c.storedUsed) << c.budget << "/" << c.used;
        EXPECT_EQ(made.budgetUtilization, c.utilisation) << c.budget << "/" << c.used;
    }
    const auto negativeCounts =
        RAGRetrievalDiagnostics::make(RAGRetrievalStatus::incomplete, -1, -2, -3, -4, 10, 5, "", {"a"}, {});
    EXPECT_EQ(negativeCounts.scannedFileCount, -1);
    EXPECT_EQ(negativeCounts.skippedFileCount, -2);
    EXPECT_EQ(negativeCounts.candidateCount, -3);
    EXPECT_EQ(negativeCounts.finalCount, -4);
}

TEST(RAGRetrievalDiagnostics, JsonKeepsStoredValues) {
    auto made =
        RAGRetrievalDiagnostics::make(RAGRetrievalStatus::incomplete, 40, 3, 25, 6, 8000, 2000, "f00d",
                                      {"index-stale", "expansion-timeout"}, {{"testMapping", 1}, {"fullText", 4}});
    EXPECT_EQ(json::dump(json::encode(made)),
              R"({"status":"incomplete","scannedFileCount":40,"skippedFileCount":3,"candidateCount":25,)"
              R"("finalCount":6,"tokenBudget":8000,"usedTokens":2000,"budgetUtilization":0.25,)"
              R"("indexFingerprint":"f00d","degradedReasons":["index-stale","expansion-timeout"],)"
              R"("channelCounts":{"fullText":4,"testMapping":1}})");
    EXPECT_EQ(json::decode<RAGRetrievalDiagnostics>(json::encode(made)), made);

    auto mismatched = json::encode(made);
    mismatched["budgetUtilization"] = 0.9;
    mismatched["tokenBudget"] = -10;
    const auto read = json::decode<RAGRetrievalDiagnostics>(mismatched);
    EXPECT_EQ(read.budgetUtilization, 0.9);
    EXPECT_EQ(read.tokenBudget, -10);

    made.budgetUtilization = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(json::encode(made)["budgetUtilization"], Json(0.0));
    made.budgetUtilization = std::numeric_limits<double>::infinity();
    EXPECT_EQ(json::encode(made)["budgetUtilization"], Json(1.0));

    const auto minimal = json::encode(diagnostics(1, 1));
    for (const auto& [key, value] : minimal.items()) {
        auto missing = json::encode(diagnostics(1, 1));
        missing.erase(key);
        EXPECT_THROW(json::decode<RAGRetrievalDiagnostics>(missing), JsonDecodeError) << key;
    }
    auto badStatus = json::encode(made);
    badStatus["status"] = "partial";
    EXPECT_THROW(json::decode<RAGRetrievalDiagnostics>(badStatus), JsonDecodeError);
    auto badCounts = json::encode(made);
    badCounts["channelCounts"] = Json{{"fullText", "4"}};
    EXPECT_THROW(json::decode<RAGRetrievalDiagnostics>(badCounts), JsonDecodeError);
}

TEST(RAGRetrievalDiagnostics, SkippedFilesAreWrittenOnlyWhenListedAndOlderRecordsReadWithoutThem) {
    auto made = diagnostics(100, 10);
    const auto older = json::encode(made);
    EXPECT_FALSE(older.contains("skippedFiles"));
    EXPECT_EQ(json::decode<RAGRetrievalDiagnostics>(older), made);

    made.skippedFiles = {{"big.bin.txt", RAGSkipReason::tooLarge}, {"caf\\xE9.md", RAGSkipReason::nameNotUTF8}};
    const auto listed = json::encode(made);
    EXPECT_EQ(json::dump(listed["skippedFiles"]), R"([{"relativePath":"big.bin.txt","reason":"tooLarge"},)"
                                                  R"({"relativePath":"caf\\xE9.md","reason":"nameNotUTF8"}])");
    EXPECT_EQ(json::decode<RAGRetrievalDiagnostics>(listed), made);
    auto unknown = listed;
    unknown["skippedFiles"][0]["reason"] = "tooOld";
    EXPECT_THROW(json::decode<RAGRetrievalDiagnostics>(unknown), JsonDecodeError);
}

TEST(RAGSkippedFile, AShownPathEscapesTheBytesThatAreNotTextAndEveryControlCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"src/plain.md", "src/plain.md"},
        {"caf\xE9.md", "caf\\xE9.md"},
        {"\xC3\xA9t\xC3\xA9.md", "\xC3\xA9t\xC3\xA9.md"},
        {"cut\xC3", "cut\\xC3"},
        {"over\xF0\x9F\x98", "over\\xF0\\x9F\\x98"},
        {"new\nline\t.md", "new\\x0Aline\\x09.md"},
        {"del\x7F", "del\\x7F"},
        {"c1\xC2\x85.md", "c1\\xC2\\x85.md"},
        {"nbsp\xC2\xA0.md", "nbsp\xC2\xA0.md"},
        {"\xF0\x9F\x98\x80.md", "\xF0\x9F\x98\x80.md"},
        {"\xED\xA0\x80.md", "\\xED\\xA0\\x80.md"},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(RAGSkippedFile::shownPath(bytes), shown) << shown;
}

TEST(RAGQueryPlanSummary, JsonRequiresEveryKey) {
    const RAGQueryPlanSummary summary{"abc123", 7, 2, 1, 0, 3, 4, true};
    EXPECT_EQ(json::dump(json::encode(summary)),
              R"({"promptFingerprint":"abc123","termCount":7,"symbolCount":2,"pathCount":1,"errorCount":0,)"
              R"("testTargetCount":3,"omittedCount":4,"usedLocalExpansion":true})");
    EXPECT_EQ(json::decode<RAGQueryPlanSummary>(json::encode(summary)), summary);
    const auto summaryJson = json::encode(summary);
    for (const auto& [key, value] : summaryJson.items()) {
        auto missing = json::encode(summary);
        missing.erase(key);
        EXPECT_THROW(json::decode<RAGQueryPlanSummary>(missing), JsonDecodeError) << key;
        auto nulled = json::encode(summary);
        nulled[key] = nullptr;
        EXPECT_THROW(json::decode<RAGQueryPlanSummary>(nulled), JsonDecodeError) << key;
    }
    auto mistyped = json::encode(summary);
    mistyped["usedLocalExpansion"] = "true";
    EXPECT_THROW(json::decode<RAGQueryPlanSummary>(mistyped), JsonDecodeError);
}
