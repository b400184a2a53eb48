#include "retrieval/RAGTextSearch.hpp"
#include "retrieval/RAGTokenEstimator.hpp"
#include "retrieval/TermMatchScore.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>

using namespace tolvarine;

namespace {

using Terms = std::vector<std::string>;

std::string utf8(std::u32string_view scalars) {
    return fromScalars(scalars);
}

std::u32string hanRun(std::size_t count) {
    std::u32string run;
    for (std::size_t i = 0; i < count; ++i) run.push_back(static_cast<char32_t>(0x4E00 + i));
    return run;
}

// The tokenizer as its definition reads, over ICU's regular-expression engine: every match of the
// token pattern in the lower-cased text, classified and cut, then stop words and repeats removed.
Terms referenceTerms(std::string_view text) {
    const std::string lower = lowercased(text);
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString(u"[\\p{Han}]+|[A-Za-z0-9_]+"), 0, parseError, status));
    const auto unicode = icu::UnicodeString::fromUTF8(lower);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicode, status));
    Terms candidates;
    while (matcher->find(status)) {
        std::string token;
        matcher->group(status).toUTF8String(token);
        const auto scalars = toScalars(token);
        const bool onlyHan = std::all_of(scalars.begin(), scalars.end(), RAGTextSearch::isHanScalar);
        if (!onlyHan) {
            if (graphemeCount(token) >= 2) candidates.push_back(token);
            continue;
        }
        const std::size_t n = scalars.size();
        if (n < 2) continue;
        if (n <= 12) candidates.push_back(token);
        if (n == 2) continue;
        for (std::size_t i = 0; i + 2 <= n; ++i) candidates.push_back(utf8(std::u32string_view(scalars).substr(i, 2)));
        for (std::size_t i = 0; i + 3 <= n; ++i) candidates.push_back(utf8(std::u32string_view(scalars).substr(i, 3)));
    }
    Terms out;
    for (const auto& candidate : candidates) {
        const auto& stop = RAGTextSearch::stopWords;
        if (std::find(stop.begin(), stop.end(), candidate) != stop.end()) continue;
        if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
    }
    return out;
}

}  // namespace

TEST(RAGTextSearch, CutsWordsAndChineseRuns) {
    struct Case {
        std::string text;
        Terms expected;
    };
    const Case cases[] = {
        {"", {}},
        {"Fix the RAG index for 中文检索",
         {"fix", "rag", "index", "中文检索", "中文", "文检", "检索", "中文检", "文检索"}},
        {"中文", {"中文"}},
        // The one three-character piece of a run of three is the run itself.
        {"中文字", {"中文字", "中文", "文字"}},
        {"中", {}},
        {"a b c", {}},
        {"x_1 foo-bar", {"x_1", "foo", "bar"}},
        {"Index index INDEX", {"index"}},
        {"The THE the", {}},
        {"École", {"cole"}},
        {"please and for from into this that with", {}},
        // The stop words go only as whole terms.
        {"these within fore", {"these", "within", "fore"}},
        // U+3005 is Han script outside the ideograph ranges: the run is kept like a word.
        {"時々 々", {"時々"}},
        // U+2E80 and U+2F00 are Han script too; a single one of them is dropped.
        {"\u2E80\u2F00 \u2F00", {"\u2E80\u2F00"}},
        // A Kelvin sign lower-cases to an ASCII k; a dotted capital I to i and a combining dot.
        {"\u212Aey \u0130d", {"key"}},
        // Digits, underscores and long words stay whole.
        {"2026 __init__ " + std::string(300, 'q'), {"2026", "__init__", std::string(300, 'q')}},
        // Repeats across runs keep their first place.
        {"检索 rag 检索增强", {"检索", "rag", "检索增强", "索增", "增强", "检索增", "索增强"}},
    };
    for (const auto& c : cases) EXPECT_EQ(RAGTextSearch::terms(c.text), c.expected) << c.text;
}

TEST(RAGTextSearch, LongHanRunsGiveOnlyTheirPieces) {
    for (std::size_t n : {4u, 12u, 13u, 40u}) {
        const auto run = hanRun(n);
        const auto terms = RAGTextSearch::terms(utf8(run));
        const std::size_t whole = n <= 12 ? 1 : 0;
        ASSERT_EQ(terms.size(), whole + (n - 1) + (n - 2)) << n;
        if (whole == 1) {
            EXPECT_EQ(terms.front(), utf8(run));
        }
        EXPECT_EQ(terms[whole], utf8(run.substr(0, 2))) << n;
        EXPECT_EQ(terms[whole + n - 2], utf8(run.substr(n - 2, 2))) << n;
        EXPECT_EQ(terms[whole + n - 1], utf8(run.substr(0, 3))) << n;
        EXPECT_EQ(terms.back(), utf8(run.substr(n - 3, 3))) << n;
    }
}

TEST(RAGTextSearch, AgreesWithTheTokenPatternOnMixedText) {
    // Pieces that meet every branch: ASCII words and separators, stop words, ideographs of each range,
    // Han-script scalars outside the ranges (U+3005, U+3007, U+2E80, U+30000, U+16FF0), an unassigned
    // scalar inside a range (U+FA6E), letters that lower-case to ASCII, accents, emoji, invalid bytes.
    const std::vector<std::string> pieces{
        "a",
        "Z",
        "_",
        "9",
        " ",
        "-",
        "\n",
        "the",
        "with",
        "中",
        "文",
        "检",
        "索",
        "\u3400",
        "\uF900",
        "\uFA6E",
        "\u3005",
        "\u3007",
        "\u2E80",
        "\U00020000",
        "\U0002FA1D",
        "\U00030000",
        "\U00016FF0",
        "\u212A",
        "\u0130",
        "\u017F",
        "é",
        "e\u0301",
        "\U0001F600",
        "\xFF",
        "\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06\u4E07\u4E08\u4E09\u4E0A\u4E0B\u4E0C",
    };
    std::mt19937 random(20261212);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const auto count = length(random);
        for (std::size_t i = 0; i < count; ++i) text += pieces[pick(random)];
        ASSERT_EQ(RAGTextSearch::terms(text), referenceTerms(text)) << text;
    }
}

TEST(RAGTextSearch, AMaximumGivesTheFirstTermsOfTheWholeList) {
    const std::string text = "alpha beta 中文检索增强 gamma alpha delta 检索 epsilon";
    const auto all = RAGTextSearch::terms(text);
    for (std::size_t maximum = 0; maximum <= all.size() + 1; ++maximum) {
        const auto cut = RAGTextSearch::terms(text, maximum);
        EXPECT_EQ(cut, Terms(all.begin(), all.begin() + std::min(maximum, all.size()))) << maximum;
    }
}

TEST(RAGTokenEstimator, CountsHanScalarsBytesAndWords) {
    struct Case {
        std::string text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"", 1},
        {"a", 2},
        {"hello world", 4},
        {"中文", 3},
        {"检索增强生成", 7},
        {"a-b-c", 4},
        {"a_b_c", 3},
        {std::string(400, 'a'), 115},
        {"fix the RAG index 中文检索", 11},
        // U+3005 is not a Han scalar: 3 bytes, one word (a letter).
        {"々", 2},
        // Accented and combining letters continue a word; an emoji (4 bytes) does not.
        {"café e\u0301t\u00E9", 4},
        {"\U0001F600\U0001F600", 3},
        // Letters of other scripts are words; a Han scalar ends a word.
        {"привет мир", 6},
        {"ab中cd", 4},
        // Short words, where the word count decides, across ASCII and other letters.
        {"a b c d e f", 7},
        {"é a é b", 5},
        {"éa_b cé", 4},
        // Invalid bytes count as replacement characters (3 bytes each).
        {"\xFF\xFF", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(RAGTokenEstimator::estimate(c.text), c.expected) << c.text;
}

TEST(TermMatchScore, CountsNonOverlappingHitsUpToFourAndAddsTheLongestTerm) {
    EXPECT_EQ(TermMatchScore::hitCount("abababababab", "ab"), 4u);
    EXPECT_EQ(TermMatchScore::hitCount("aaaa", "aa"), 2u);
    EXPECT_EQ(TermMatchScore::hitCount("aaaa", ""), 0u);
    EXPECT_EQ(TermMatchScore::hitCount("", "aa"), 0u);

    const std::vector<std::string> terms{"abc", "xyz", "qrs"};
    // Two terms once each against one term four times: 24 x 2 + 4 x 2 + 3 beats 24 + 16 + 3.
    EXPECT_EQ(TermMatchScore::of("abc then xyz", terms).value(), 59);
    EXPECT_EQ(TermMatchScore::of("abc abc abc abc abc abc abc abc abc abc", terms).value(), 43);
    EXPECT_EQ(TermMatchScore::of("nothing here", terms).value(), 0);
    // The length bonus counts characters, not bytes, and stops at 24.
    EXPECT_EQ(TermMatchScore::of("用户登录失败", std::vector<std::string>{"登录"}).value(), 24 + 4 + 2);
    const std::string longTerm(30, 'k');
    EXPECT_EQ(TermMatchScore::of(longTerm, std::vector<std::string>{longTerm}).value(), 24 + 4 + 24);
}
