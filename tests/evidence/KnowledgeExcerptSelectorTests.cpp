/*
 * Checks which parts of a text a query brings back. Lines holding a query term are widened by a
 * radius of context lines, scored as passages, thinned to a few that do not overlap, and cut to a
 * character limit; with no match, the first lines are used instead. Two helpers build a numbered
 * text and the slice of it that should come back, so the expected results read as line ranges.
 */
#include "evidence/EvidenceText.hpp"
#include "evidence/KnowledgeExcerptSelector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;

namespace {

// Lines "line 0" ... "line n-1", with chosen lines replaced.
std::string numberedText(int count, const std::vector<std::pair<int, std::string>>& replaced = {}) {
    std::string text;
    for (int index = 0; index < count; ++index) {
        std::string line = "line " + std::to_string(index);
        for (const auto& [at, replacement] : replaced) {
            // The loop does not stop at a hit, so if an index is listed twice the later
            // replacement wins. An index outside the count has no effect.
            if (at == index) line = replacement;
        }
        text += (index == 0 ? "" : "\n") + line;
    }
    return text;
}

// Gives lines first to last, both included, of the text numberedText builds. Building only last +
// 1 lines is enough, because a line's content does not depend on the count: lines(4, 8) is the
// same slice of a text of 20 lines or of 50.
std::string lines(int first, int last, const std::vector<std::pair<int, std::string>>& replaced = {}) {
    const auto all = numberedText(last + 1, replaced);
    std::string wanted;
    std::size_t from = 0;
    for (int index = 0; index <= last; ++index) {
        const auto feed = all.find('\n', from);
        const auto line = all.substr(from, feed == std::string::npos ? std::string::npos : feed - from);
        if (index >= first) wanted += (index == first ? "" : "\n") + line;
        // At the last line feed is npos and this wraps to 0, but the text has exactly last + 1
        // lines, so the loop ends before the value is read.
        from = feed + 1;
    }
    return wanted;
}

// Stands between two kept passages as a line of its own; lines inside one passage are joined by a
// plain line feed.
const std::string separator = "\n\u2026\n";

}  // namespace

TEST(KnowledgeExcerptSelector, ClampsItsSettings) {
    // A negative radius becomes 0 and a passage count below one becomes 1. The defaults, 2 and 3,
    // are what the tests with a plain selector count on.
    const KnowledgeExcerptSelector selector(-3, 0);
    EXPECT_EQ(selector.contextRadius(), 0);
    EXPECT_EQ(selector.maximumPassages(), 1);
    EXPECT_EQ(KnowledgeExcerptSelector().contextRadius(), 2);
    EXPECT_EQ(KnowledgeExcerptSelector().maximumPassages(), 3);
}

TEST(KnowledgeExcerptSelector, ANonPositiveCharacterLimitGivesNothing) {
    const KnowledgeExcerptSelector selector;
    // The text does match the query, so the empty result comes from the limit alone, and not even
    // the truncation marker is given.
    EXPECT_EQ(selector.excerpt("needle here", "needle", 5, 0), "");
    EXPECT_EQ(selector.excerpt("needle here", "needle", 5, -1), "");
}

TEST(KnowledgeExcerptSelector, FallsBackToTheFirstLinesWhenNothingMatches) {
    const KnowledgeExcerptSelector selector;
    // The blank first line counts toward the line limit but is trimmed from the result, so a limit
    // of 3 gives two lines and a limit of 4 gives three.
    const std::string text = "  \n first\nsecond\nthird\nfourth";
    // Only stop words: no terms at all.
    EXPECT_EQ(selector.excerpt(text, "the and with this", 3, 100), "first\nsecond");
    // Terms, but no line holds one.
    EXPECT_EQ(selector.excerpt(text, "absent words", 4, 100), "first\nsecond\nthird");
    EXPECT_EQ(selector.excerpt(text, "absent", 0, 100), "");
    EXPECT_EQ(selector.excerpt(text, "absent", -2, 100), "");
    EXPECT_EQ(selector.excerpt(text, "absent", 99, 100), "first\nsecond\nthird\nfourth");
    EXPECT_EQ(selector.excerpt("", "absent", 3, 100), "");
}

TEST(KnowledgeExcerptSelector, WidensAMatchingLineByTheRadiusWithinTheText) {
    const KnowledgeExcerptSelector selector;
    EXPECT_EQ(selector.excerpt(numberedText(10, {{0, "needle"}}), "needle", 5, 1000), lines(0, 2, {{0, "needle"}}));
    EXPECT_EQ(selector.excerpt(numberedText(10, {{9, "needle"}}), "needle", 5, 1000), lines(7, 9, {{9, "needle"}}));
    EXPECT_EQ(KnowledgeExcerptSelector(0, 3).excerpt(numberedText(10, {{4, "a NEEDLE"}}), "Needle", 5, 1000),
              "a NEEDLE");
}

TEST(KnowledgeExcerptSelector, KeepsTheBestPassagesThatDoNotOverlapInFileOrder) {
    const KnowledgeExcerptSelector selector;
    // Passages 3-7, 20-24 and 40-44 rank 40-44 first, then 3-7, then 20-24.
    const std::vector<std::pair<int, std::string>> replaced{{5, "alpha beta"}, {22, "alpha"}, {42, "alpha beta gamma"}};
    // The three passages hold three, two and one of the query's terms. Rank decides only which are
    // kept; the output follows the text.
    const auto text = numberedText(50, replaced);
    EXPECT_EQ(selector.excerpt(text, "alpha beta gamma", 5, 10'000),
              lines(3, 7, replaced) + separator + lines(20, 24, replaced) + separator + lines(40, 44, replaced));
    // With two places, 20-24 drops out although it lies between the other two.
    EXPECT_EQ(KnowledgeExcerptSelector(2, 2).excerpt(text, "alpha beta gamma", 5, 10'000),
              lines(3, 7, replaced) + separator + lines(40, 44, replaced));
}

TEST(KnowledgeExcerptSelector, AnOverlappingPassageGivesWayToTheBetterOne) {
    const KnowledgeExcerptSelector selector(2, 2);
    // Lines 3 and 6 give the overlapping passages 1-5 and 4-8; 4-8 scores higher, and 10-14 takes the
    // second place instead of 1-5.
    const std::vector<std::pair<int, std::string>> better{{3, "alpha"}, {6, "alpha beta"}, {12, "beta"}};
    EXPECT_EQ(selector.excerpt(numberedText(20, better), "alpha beta", 5, 10'000),
              lines(4, 8, better) + separator + lines(10, 14, better));
    // At equal scores the earlier passage wins.
    const std::vector<std::pair<int, std::string>> equal{{3, "alpha"}, {6, "alpha"}};
    EXPECT_EQ(selector.excerpt(numberedText(20, equal), "alpha", 5, 10'000), lines(1, 5, equal));
}

TEST(KnowledgeExcerptSelector, ScoresAPassageOverAllItsLines) {
    // Line 2 alone matches one term, line 10 two; but line 2's passage also holds lines 1 and 3, which
    // bring two more terms.
    const std::vector<std::pair<int, std::string>> replaced{
        {1, "gamma delta"}, {2, "alpha"}, {3, "gamma"}, {10, "alpha beta"}};
    const auto text = numberedText(20, replaced);
    EXPECT_EQ(KnowledgeExcerptSelector(1, 1).excerpt(text, "alpha beta gamma delta", 5, 10'000), lines(1, 3, replaced));
}

TEST(KnowledgeExcerptSelector, CutsToTheCharacterLimitInUserPerceivedCharacters) {
    const KnowledgeExcerptSelector selector;
    // Ten characters, each an "e" with a combining accent (three bytes).
    std::string accented;
    for (int index = 0; index < 10; ++index) accented += "e\u0301";
    // An empty query has no terms, so the first line comes back and only the cut is at work. A
    // limit of 9 keeps 9 * 3 = 27 bytes, and the marker comes on top of the limit.
    EXPECT_EQ(selector.excerpt(accented, "", 1, 10), accented);
    EXPECT_EQ(selector.excerpt(accented, "", 1, 9), accented.substr(0, 27) + "\n[excerpt truncated]");
    // Surrounding spaces are trimmed before measuring, so seven characters fit a limit of 3.
    EXPECT_EQ(EvidenceText::cut("  abc  ", 3), "abc");
    EXPECT_EQ(EvidenceText::cut("abcd", 3), "abc\n[excerpt truncated]");
}

TEST(KnowledgeExcerptSelector, MatchesChineseTermsOfTheQuery) {
    const KnowledgeExcerptSelector selector(0, 3);
    const std::string text = "intro\n用户登录失败时重试\nother";
    // The term is found inside a longer run without spaces. With a line limit of 1 the fallback
    // would give "intro", so this result can only come from a match.
    EXPECT_EQ(selector.excerpt(text, "登录失败", 1, 1000), "用户登录失败时重试");
}
