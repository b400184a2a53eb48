/*
 * Checks the path-pattern matcher in three ways: with hand-picked pattern and path pairs, with
 * random pairs compared against an ICU regular expression, and with large inputs that stress size
 * and running time. The table and the invalid-byte cases go through LocalPolicyEngine::glob; the
 * other tests build a PathGlob and read its tokens or call matches. Because the regular expression
 * is built from those same tokens, the random comparison checks matching and not tokenising, which
 * has a test of its own.
 */
#include "governance/LocalPolicyEngine.hpp"
#include "governance/PathGlob.hpp"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>

using namespace tolvarine;

namespace {

// The anchored regular expression a pattern stands for, built from its tokens with every literal
// written as a code point escape, and matched the way the rule matcher is defined.
bool regexMatches(const PathGlob& glob, const std::u32string& path) {
    std::string source = "^";
    for (const auto& token : glob.tokens()) {
        switch (token.kind) {
            case PathGlob::TokenKind::literal: {
                char escape[16];
                // As a hex escape, a literal such as "+" becomes \x{2B} and cannot act as a regex
                // operator. The highest code point gives \x{10FFFF}, ten characters and a
                // terminator, so 16 bytes are enough.
                std::snprintf(escape, sizeof escape, "\\x{%X}", static_cast<unsigned>(token.literal));
                source += escape;
                break;
            }
            case PathGlob::TokenKind::anyOne:
                source += "[^/]";
                break;
            case PathGlob::TokenKind::anyInSegment:
                source += "[^/]*";
                break;
            case PathGlob::TokenKind::anyRun:
                // The pattern is compiled with no flags, so "." stops at line breaks. That is
                // where the rule that "**" does not cross a line break comes from.
                source += ".*";
                break;
        }
    }
    // Without the multiline flag, ICU lets "$" match at the very end and also just before one
    // final line break, but not between "\r" and "\n". The rows that leave a final break over
    // depend on this.
    source += "$";
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status));
    EXPECT_TRUE(U_SUCCESS(status)) << source;
    // EXPECT_TRUE records a failure but does not leave the function, so this return keeps a failed
    // compile from reaching the pattern below.
    if (U_FAILURE(status)) return false;
    const auto subject =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(path.data()), static_cast<int32_t>(path.size()));
    // The matcher refers to the subject instead of copying it, so the subject must be a named
    // object that outlives find.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    const bool found = matcher->find(status);
    EXPECT_TRUE(U_SUCCESS(status));
    return found;
}

// Goes from code points through ICU's string type to UTF-8. The cast relies on char32_t and
// UChar32 both being 32 bits wide.
std::string utf8(const std::u32string& scalars) {
    std::string out;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(scalars.data()),
                                  static_cast<int32_t>(scalars.size()))
        .toUTF8String(out);
    return out;
}

}  // namespace

TEST(PathGlob, WildcardsAndLiterals) {
    struct Case {
        std::string pattern;
        std::string path;
        bool matches;
    };
    // 63 literals: a wildcard after them is the 64th token, and the states no longer fit one word.
    const std::string a63(63, 'a');
    const Case cases[] = {
        {"src/*.md", "src/a.md", true},
        {"src/*.md", "src/x/a.md", false},
        {"src/**", "src/x/a.md", true},
        {"src/**", "src/", true},
        {"src/**", "src", false},
        {"**/*.md", "main.md", false},
        {"**/*.md", "docs/main.md", true},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"SRC/**", "src/a", false},
        {"a+b.txt", "a+b.txt", true},
        {"a+b.txt", "aab.txt", false},
        {"a+b.txt", "a+bXtxt", false},
        {"(x)|[y]{2}^$\\", "(x)|[y]{2}^$\\", true},
        {"*", "", true},
        {"*", "a/b", false},
        {"", "", true},
        {"", "a", false},
        {"***", "a/b", true},  // "**" then "*"
        {"a***b", "a/x/b", true},
        {"docs/**/*.md", "docs/a/b/c.md", true},
        {"docs/**/*.md", "docs/c.md", false},
        {"?", "é", true},  // one character, not one byte
        {"??", "é", false},
        {"é*", "été", true},
        {"**", "a\nb", false},       // "**" does not cross a line break
        {"*", "a\nb", true},         // "*" only refuses "/"
        {"src/*", "src/a\n", true},  // a final line break may be left over
        {"src/*", "src/a\r\n", true},
        {"src/a", "src/a\n\n", false},
        {"src/a?", "src/ab\n", true},
        {"src/a?", "src/a\r\n", false},  // "\r\n" is one line break: "?" cannot take half of it
        {"**", "x\xC2\x85z", false},     // U+0085 is a line break too
        {"*", "x\xC2\x85z", true},
        {"src/*", "src/x\xC2\x85", true},
        // The byte 0x80 is not ASCII: outside UTF-8 it stands for U+FFFD, never for U+0080.
        {"x\xC2\x80z", "x\x80z", false},
        {"x\x80z", "x\xC2\x80z", false},
        {"x\xEF\xBF\xBDz", "x\x80z", true},
        {"xyz\xC2\x80xyzxyz", "xyz\x80xyzxyz", false},
        {a63 + "*", a63, true},
        {a63 + "*", a63 + "bc", true},
        {a63 + "*", a63 + "b/c", false},
        {a63 + "*", a63 + "b\r\n", true},
        {a63 + "?", a63 + "b\r\n", true},
        {a63 + "?", a63 + "\r\n", false},
        {a63 + "a**", a63 + "a/b\r\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalPolicyEngine::glob(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
    }
}

// Asterisks are paired from the left, so three give a run and a segment wildcard. Four would give
// two runs, but neighbouring runs count as one, since the second could match nothing new.
TEST(PathGlob, AsteriskRunsTokenise) {
    using Kind = PathGlob::TokenKind;
    const auto kinds = [](std::string_view pattern) {
        const PathGlob glob(pattern);
        std::vector<Kind> out;
        for (const auto& token : glob.tokens()) out.push_back(token.kind);
        return out;
    };
    EXPECT_EQ(kinds("*"), (std::vector<Kind>{Kind::anyInSegment}));
    EXPECT_EQ(kinds("**"), (std::vector<Kind>{Kind::anyRun}));
    EXPECT_EQ(kinds("***"), (std::vector<Kind>{Kind::anyRun, Kind::anyInSegment}));
    EXPECT_EQ(kinds("****"), (std::vector<Kind>{Kind::anyRun}));
    EXPECT_EQ(kinds("a?*"), (std::vector<Kind>{Kind::literal, Kind::anyOne, Kind::anyInSegment}));
}

TEST(PathGlob, AgreesWithTheRegularExpressionItStandsFor) {
    // Small alphabets make matches likely; "/", line breaks and a non-ASCII letter exercise every rule.
    const std::u32string patternAlphabet = U"ab/*?\n\u00e9";
    const std::u32string pathAlphabet = U"ab/\n\r\u2028\u00e9";
    // The seed is fixed and the engine's output is set by the C++ standard. Taking remainders, not
    // a library distribution, keeps the same pairs on every standard library, so a failing pair
    // comes back on the next run.
    std::mt19937 random(20240611);
    int matches = 0;
    for (int round = 0; round < 4000; ++round) {
        std::u32string pattern;
        // Every tenth round draws patterns of up to 89 characters and paths of up to 119, enough
        // to pass 64 tokens; the others stop at 8 and 9. Length zero can occur in both.
        const auto patternLength = random() % (round % 10 == 0 ? 90 : 9);
        for (std::size_t i = 0; i < patternLength; ++i)
            pattern.push_back(patternAlphabet[random() % patternAlphabet.size()]);
        const PathGlob glob(utf8(pattern));
        for (int trial = 0; trial < 6; ++trial) {
            std::u32string path;
            const auto pathLength = random() % (round % 10 == 0 ? 120 : 10);
            for (std::size_t i = 0; i < pathLength; ++i) path.push_back(pathAlphabet[random() % pathAlphabet.size()]);
            const bool expected = regexMatches(glob, path);
            matches += expected ? 1 : 0;
            ASSERT_EQ(glob.matches(std::u32string_view(path)), expected) << utf8(pattern) << " vs " << utf8(path);
            ASSERT_EQ(glob.matches(utf8(path)), expected);
        }
    }
    // Guards against empty agreement: of 24,000 comparisons, more than 500 must be real matches,
    // or the test would mostly compare false with false.
    EXPECT_GT(matches, 500);
}

TEST(PathGlob, LongPatternsSpanSeveralWords) {
    std::string pattern;
    std::string path;
    for (int i = 0; i < 100; ++i) {
        // A hundred rounds of three tokens and four more for "**.md" make 304 tokens, so the match
        // state has to carry over from word to word several times.
        pattern += "d?/";
        path += "dx/";
    }
    pattern += "**.md";
    EXPECT_TRUE(PathGlob(pattern).matches(path + "a/b.md"));
    EXPECT_FALSE(PathGlob(pattern).matches(path + "a/b.mdx"));
    // The extra "d/" fails at the second character, since "?" cannot take "/".
    EXPECT_FALSE(PathGlob(pattern).matches("d/" + path + "a/b.md"));
}

TEST(PathGlob, BacktrackingPatternsStayLinear) {
    // Patterns that make a backtracking matcher take exponential time: "**a**a**a...b" against "aaaa...".
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "**a";
    pattern += "b";
    // The path has no "b", so a matcher that backtracks would try every way to share the letters
    // among 40 wildcards before giving up. Time is not measured; such a matcher would show up as a
    // test that does not finish.
    const std::string path(20000, 'a');
    EXPECT_FALSE(PathGlob(pattern).matches(path));
    // One "b" more turns the answer to true, which shows that the refusal above comes from the
    // missing letter and not from the size of the input.
    EXPECT_TRUE(PathGlob(pattern).matches(path + "b"));
    std::string segments;
    for (int i = 0; i < 40; ++i) segments += "*a";
    EXPECT_FALSE(PathGlob(segments + "/").matches(path));
}

TEST(PathGlob, InvalidUtf8StandsForReplacementCharacters) {
    // One bad byte counts as one character, so "?" takes it, while the two bad bytes in the last
    // case are one too many. The literals are split before "b" because a hex escape would
    // otherwise read that letter as another digit.
    EXPECT_TRUE(LocalPolicyEngine::glob("a?b",
                                        "a\xff"
                                        "b"));
    EXPECT_TRUE(
        LocalPolicyEngine::glob("a\xef\xbf\xbd"
                                "b",
                                "a\xff"
                                "b"));
    EXPECT_FALSE(LocalPolicyEngine::glob("a?b",
                                         "a\xff\xfe"
                                         "b"));
}
