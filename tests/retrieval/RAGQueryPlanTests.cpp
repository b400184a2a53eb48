/*
 * Checks the query plan as a plain value: how its factory clamps a count, how repeats are folded,
 * how the lists are joined for searching, and how the plan travels through JSON. Most tests start
 * from one sample plan whose lists hold known entries, then change a copy or compare exact output.
 * The JSON test works on the encoded form, altering one key at a time and decoding it again.
 */
#include "retrieval/RAGQueryPlan.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

using Texts = std::vector<std::string>;

// Three terms and two n-grams against single entries elsewhere let a test tell the summary's term
// count from the other counts.
RAGQueryPlan samplePlan() {
    return RAGQueryPlan::make("fp", TaskType::implementation, {"parser", "reset", "index"}, {"中文", "检索"},
                              {"Parser.reset"}, {"src/core/parser.js"}, {std::string(64, 'a')}, {"ParserTests"},
                              {"Core"}, 4, false);
}

}  // namespace

TEST(RAGQueryPlan, ConstructionClampsTheOmittedCount) {
    EXPECT_EQ(RAGQueryPlan::make("", TaskType::question, {}, {}, {}, {}, {}, {}, {}, -3, false).omittedCount, 0);
    EXPECT_EQ(samplePlan().omittedCount, 4);
}

TEST(RAGQueryPlan, SummaryCountsTermsWithNGramsAndLeavesModulesOut) {
    const auto summary = samplePlan().summary();
    EXPECT_EQ(summary.promptFingerprint, "fp");
    // 3 terms plus 2 n-grams give 5.
    EXPECT_EQ(summary.termCount, 5);
    EXPECT_EQ(summary.symbolCount, 1);
    EXPECT_EQ(summary.pathCount, 1);
    EXPECT_EQ(summary.errorCount, 1);
    EXPECT_EQ(summary.testTargetCount, 1);
    EXPECT_EQ(summary.omittedCount, 4);
    EXPECT_FALSE(summary.usedLocalExpansion);
}

TEST(RAGQueryPlan, UniqueKeepsTheTrimmedFirstSpelling) {
    // The three spellings of foo fold into the first, blank entries vanish, and the umlaut pair
    // shows that case folding reaches beyond ASCII.
    EXPECT_EQ(RAGQueryPlan::unique({"Foo", "  foo \n", "FOO", "", " \t", "bar", "\u00C4rger", "\u00E4rger "}),
              (Texts{"Foo", "bar", "\u00C4rger"}));
    // Trimming touches the ends only: the entry with two inner spaces stays distinct from the one
    // with a single space.
    EXPECT_EQ(RAGQueryPlan::unique({" a b ", "A B", "a  b"}), (Texts{"a b", "a  b"}));
}

TEST(RAGQueryPlan, AllSearchTermsJoinsTheListsInOrderWithoutRepeats) {
    auto plan = samplePlan();
    // "Parser" differs from the term "parser" only in case, so the 11 listed entries join into 10.
    plan.symbols = {"Parser", "Parser.reset"};
    EXPECT_EQ(plan.allSearchTerms(), (Texts{"parser", "reset", "index", "中文", "检索", "Parser.reset",
                                            "src/core/parser.js", std::string(64, 'a'), "ParserTests", "Core"}));
}

TEST(RAGQueryPlan, JsonHasEveryKeyAndRequiresEveryKey) {
    const auto plan = samplePlan();
    const auto encoded = json::encode(plan);
    // Comparing the dumped text pins the key order as well as the names and values.
    EXPECT_EQ(json::dump(encoded),
              R"({"promptFingerprint":"fp","taskType":"implementation","terms":["parser","reset","index"],)"
              R"("chineseNGrams":["中文","检索"],"symbols":["Parser.reset"],"pathHints":["src/core/parser.js"],)"
              R"("errorSignatures":[")" +
                  std::string(64, 'a') +
                  R"("],"testTargets":["ParserTests"],"targetModules":["Core"],"omittedCount":4,)"
                  R"("usedLocalExpansion":false})");
    EXPECT_EQ(json::decode<RAGQueryPlan>(encoded), plan);

    auto extra = encoded;
    extra["comment"] = "ignored";
    EXPECT_EQ(json::decode<RAGQueryPlan>(extra), plan);
    auto negative = encoded;
    // Decoding applies the same lower bound of 0 as construction.
    negative["omittedCount"] = -3;
    EXPECT_EQ(json::decode<RAGQueryPlan>(negative).omittedCount, 0);

    // Walking the encoded plan's own keys means a newly encoded field is tested here without
    // editing a list.
    for (const auto& key : encoded.items()) {
        auto missing = encoded;
        missing.erase(key.key());
        EXPECT_THROW(json::decode<RAGQueryPlan>(missing), JsonDecodeError) << key.key();
        auto null = encoded;
        // A null is refused just like an absent key; it does not stand for an empty list or a
        // default.
        null[key.key()] = nullptr;
        EXPECT_THROW(json::decode<RAGQueryPlan>(null), JsonDecodeError) << key.key();
    }
    // An unknown enum name, a bare string for a list, a number inside a list, a fraction for a
    // count and a quoted boolean must all throw instead of being converted.
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{{"taskType", "chat"},
                                                                              {"terms", "parser"},
                                                                              {"symbols", Json::array({1})},
                                                                              {"omittedCount", 1.5},
                                                                              {"usedLocalExpansion", "false"}}) {
        auto wrong = encoded;
        wrong[key] = value;
        EXPECT_THROW(json::decode<RAGQueryPlan>(wrong), JsonDecodeError) << key;
    }
}
