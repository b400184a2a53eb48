#include "foundation/Text.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

TEST(Text, GraphemesCountUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},                                        // CR LF is one character
        {"e\xCC\x81", 1},                                     // e + combining acute
        {"\xE4\xB8\xAD\xE6\x96\x87", 2},                      // 中文
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 1},  // man ZWJ woman
        {"\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", 1},              // flag: two regional indicators
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
}

// ASCII ends at 0x7F, at every place a byte can take: in the eight-byte words and in the tail after them.
TEST(Text, IsAsciiStopsAtTheByte0x80) {
    struct Case {
        std::string text;
        bool ascii;
    };
    const Case cases[] = {
        {"", true},
        {"\x7F", true},
        {"\x80", false},
        {"\xFF", false},
        {std::string(16, '\x7F') + "abc", true},
        {"\x80" + std::string(15, 'a'), false},              // first byte of a word
        {std::string(7, 'a') + "\x80" + "abcdefgh", false},  // last byte of a word
        {std::string(8, 'a') + "\x80", false},               // the tail after a word
        {std::string(18, 'a') + "\x80", false},
        {"caf\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAscii(c.text), c.ascii) << testing::PrintToString(c.text);
}

TEST(Text, PrefixAndSuffixNeverSplitACharacter) {
    EXPECT_EQ(graphemePrefix("e\xCC\x81xyz", 1), "e\xCC\x81");
    EXPECT_EQ(graphemePrefix("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 2), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(graphemePrefix("a\r\nb", 2), "a\r\n");
    EXPECT_EQ(graphemePrefix("abc", 10), "abc");
    EXPECT_EQ(graphemePrefix("abc", 0), "");
    EXPECT_EQ(graphemeSuffix("abce\xCC\x81", 2), "ce\xCC\x81");
    EXPECT_EQ(graphemeSuffix("ab", 5), "ab");
}

TEST(Text, TrimsExactlyTheWhitespaceAndNewlineSet) {
    EXPECT_EQ(trimmed(" \t\n\r\v\f abc \r\n"), "abc");
    EXPECT_EQ(trimmed("\xC2\x85\xC2\xA0"
                      "a b"
                      "\xE2\x80\xA8\xE2\x80\xA9\xE3\x80\x80"),
              "a b");  // NEL, NBSP, LS, PS, ideographic space
    EXPECT_EQ(trimmed("\xE2\x80\x8B"
                      "a"),
              "\xE2\x80\x8B"
              "a");  // zero-width space is category Cf, kept
    EXPECT_EQ(trimmed("   "), "");
    EXPECT_EQ(trimmed(""), "");
}

TEST(Text, LowerCasesUnicode) {
    EXPECT_EQ(lowercased("ReViEw"), "review");
    EXPECT_EQ(lowercased("\xC3\x84RGER"), "\xC3\xA4rger");  // Ärger
    EXPECT_EQ(lowercased("\xCE\xA3\xCE\x91"),
              "\xCF\x83\xCE\xB1");  // ΣΑ -> σα (root locale, no final sigma rule mid-word)
    EXPECT_EQ(lowercased("\xE5\x8F\x91\xE5\xB8\x83"), "\xE5\x8F\x91\xE5\xB8\x83");
    EXPECT_EQ(uppercased("usd\xC3\xA9"), "USD\xC3\x89");
}

TEST(Text, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(decodeUtf8Lossy(std::string_view("ok")), "ok");
    EXPECT_EQ(decodeUtf8Lossy(std::string_view("a\xFF"
                                               "b")),
              "a\xEF\xBF\xBD"
              "b");
    // A cut three-byte sequence is one replacement; an overlong encoding is two.
    EXPECT_EQ(decodeUtf8Lossy(std::string_view("\xE4\xB8")), "\xEF\xBF\xBD");
    EXPECT_EQ(decodeUtf8Lossy(std::string_view("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Surrogates encoded in UTF-8 are invalid.
    EXPECT_EQ(decodeUtf8Lossy(std::string_view("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(isValidUtf8("\xE4\xB8\xAD"));
    EXPECT_FALSE(isValidUtf8("\xE4\xB8"));
    // Long ASCII runs are checked word by word: a fault just after, inside or at the end of a run counts.
    EXPECT_TRUE(
        isValidUtf8("abcdefgh\xE4\xB8\xAD"
                    "abcdefghijklmnop"));
    EXPECT_FALSE(
        isValidUtf8("abcdefgh\xFF"
                    "abcdefghijklmnop"));
    EXPECT_FALSE(isValidUtf8("abcdefghijklmnopq\xE4\xB8"));
    EXPECT_FALSE(
        isValidUtf8("abcdefghijklmnop\xC0\xAF"
                    "abcdefgh"));
}

TEST(Text, AScalarWalkSeesWhatTheWholeDecodingSees) {
    for (std::string_view text : {std::string_view("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), std::string_view("\xE4\xB8"),
                                  std::string_view("\xC0\xAFx\xED\xA0\x80\xFF")}) {
        std::u32string walked;
        for (std::size_t offset = 0; offset < text.size();) {
            char32_t scalar = 0;
            offset += decodeScalar(text, offset, scalar);
            walked.push_back(scalar);
        }
        EXPECT_EQ(walked, toScalars(text));
    }
}

TEST(Text, SplitsOnWhitespaceRuns) {
    const auto pieces = splitOnWhitespace(
        "  a bc\n\td\xE3\x80\x80"
        "e ");
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], "a");
    EXPECT_EQ(pieces[3], "e");
    EXPECT_EQ(scalarCount("a\xE4\xB8\xAD"
                          "e\xCC\x81"),
              4u);
}

TEST(Text, VisitsEachCharacterAndNormalises) {
    std::vector<std::string> seen;
    forEachGrapheme("a\r\ne\xCC\x81\xE4\xB8\xAD", [&](std::string_view character) {
        seen.emplace_back(character);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "\r\n", "e\xCC\x81", "\xE4\xB8\xAD"}));
    int visits = 0;
    forEachGrapheme("abc", [&](std::string_view) { return ++visits < 2; });
    EXPECT_EQ(visits, 2);
    EXPECT_EQ(normalizedNFC("e\xCC\x81"), "\xC3\xA9");
    EXPECT_TRUE(hasWhiteSpaceProperty(U'\u3000'));
    EXPECT_FALSE(hasWhiteSpaceProperty(U'\u200B'));
}

TEST(Text, SplitsAtASeparatorKeepingEmptyPieces) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(splitAt("a / b / ", " / "), (Pieces{"a", "b", ""}));
    EXPECT_EQ(splitAt("no separator", " / "), (Pieces{"no separator"}));
    EXPECT_EQ(splitAt("", "."), (Pieces{""}));
    EXPECT_EQ(splitAt("0..38", "."), (Pieces{"0", "", "38"}));
    EXPECT_EQ(splitAt("abc", ""), (Pieces{"abc"}));
}

TEST(Text, ReplacesEveryOccurrenceWithoutRescanningTheReplacement) {
    EXPECT_EQ(replacingAll("a for b for c", " for ", "，目标 "), "a，目标 b，目标 c");
    EXPECT_EQ(replacingAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replacingAll("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(replacingAll("unchanged", "x", "y"), "unchanged");
    EXPECT_EQ(replacingAll("text", "", "y"), "text");
}

TEST(Text, WritesHiddenControlsOutVisibly) {
    struct Case {
        std::string text;
        std::string multiLine;
        std::string oneLine;
    };
    const Case cases[] = {
        {"invoice\u202Egpj.md", "invoice<U+202E>gpj.md", "invoice<U+202E>gpj.md"},
        {"\u2066a\u2067b\u2068c\u2069\u202A\u202B\u202C\u202D",
         "<U+2066>a<U+2067>b<U+2068>c<U+2069><U+202A><U+202B><U+202C><U+202D>",
         "<U+2066>a<U+2067>b<U+2068>c<U+2069><U+202A><U+202B><U+202C><U+202D>"},
        {"l\u200Er\u200Fa\u061C", "l<U+200E>r<U+200F>a<U+061C>", "l<U+200E>r<U+200F>a<U+061C>"},
        {"esc\x1B[31mred\x7F", "esc<U+001B>[31mred<U+007F>", "esc<U+001B>[31mred<U+007F>"},
        {std::string("nul\0end", 7), "nul<U+0000>end", "nul<U+0000>end"},
        {"c1\u0085\u009B\u0080", "c1<U+0085><U+009B><U+0080>", "c1<U+0085><U+009B><U+0080>"},
        {"line\nnext\tcell\r\nend\rover", "line\nnext\tcell\r\nend<U+000D>over",
         "line<U+000A>next<U+0009>cell<U+000D><U+000A>end<U+000D>over"},
        {"crlf line\r", "crlf line\r", "crlf line<U+000D>"},
        // Ordinary text, and characters that only share a lead byte with a control, stay as they are.
        {"中文 café 👩\u200D💻 \u2014 \u00A0\u00E9 \u0600 \u2028 \u206A \u202F \u2010",
         "中文 café 👩\u200D💻 \u2014 \u00A0\u00E9 \u0600 \u2028 \u206A \u202F \u2010",
         "中文 café 👩\u200D💻 \u2014 \u00A0\u00E9 \u0600 \u2028 \u206A \u202F \u2010"},
        {"bad\xFF\xC2.md\xE2", "bad\xFF\xC2.md\xE2", "bad\xFF\xC2.md\xE2"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withVisibleControls(c.text), c.multiLine) << c.text;
        EXPECT_EQ(withVisibleControls(c.text, false), c.oneLine) << c.text;
    }
    // Every C0 control and DEL, and the C1 range's ends.
    for (char32_t scalar = 0; scalar < 0x20; ++scalar)
        EXPECT_TRUE(isHiddenControl(scalar)) << static_cast<std::uint32_t>(scalar);
    for (const char32_t scalar : {0x7F, 0x80, 0x9F, 0x61C, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069}) {
        EXPECT_TRUE(isHiddenControl(scalar)) << static_cast<std::uint32_t>(scalar);
    }
    for (const char32_t scalar : {0x20, 0x7E, 0xA0, 0x61B, 0x200D, 0x2010, 0x2029, 0x202F, 0x2065, 0x206A, 0xFFFD}) {
        EXPECT_FALSE(isHiddenControl(scalar)) << static_cast<std::uint32_t>(scalar);
    }
}
