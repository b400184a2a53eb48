/*
 * These tests check three static functions of the diff parser: `twoWayHeader` reads the numbers of
 * one header line, `unquotedPath` decodes one path, and `parse` turns a whole diff into hunks.
 * Tests of `parse` mostly build their text with `diff()` and then check each hunk's path,
 * inclusive line range and stored lines. The cases show how the parser uses the counts in a header
 * to tell where a hunk's body ends, and how file header lines decide which file a hunk belongs to.
 */
#include "evidence/GitDiffHunkParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;

namespace {

// Lines joined by line feeds, with the final line feed git ends its output with.
std::string diff(const std::vector<std::string>& lines) {
    std::string text;
    // Each element gets its own line feed, so an empty element becomes a blank line: {"a", ""}
    // gives "a\n\n". Text that must end without a line feed can't be built here.
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TEST(GitDiffHunkParser, ReadsTheFourNumbersOfATwoWayHeader) {
    using Header = GitDiffHunkHeader;
    // An absent `header` means the whole line is rejected. That differs from a header that is read
    // but has one number missing.
    struct Case {
        std::string line;
        std::optional<Header> header;
    };
    // Stands for a single number too large to hold. The row that uses it still expects the other
    // three numbers, so one oversized start does not reject the line by itself.
    const std::optional<std::int64_t> none;
    // The fields are old start, old count, new start, new count, and an omitted count reads as 1.
    // That default also enters the overflow check: a start of 9223372036854775807 without a count
    // is rejected, because adding 1 passes the limit, while the same start with a count of 0 just
    // fits.
    const Case cases[] = {
        {"@@ -10,3 +12,5 @@ func main()", Header{10, 3, 12, 5}},
        {"@@ -7 +8 @@", Header{7, 1, 8, 1}},
        {"@@ -0,0 +1 @@", Header{0, 0, 1, 1}},
        {"@@ -99999999999999999999,2 +3 @@", Header{none, 2, 3, 1}},
        {"@@ junk @@ -4 +5,6 @@", Header{4, 1, 5, 6}},
        {"@@@ -1,2 -1,2 +1,3 @@@", std::nullopt},
        {"@@ -1,2 +3,4", std::nullopt},
        {"@@ odd @@", std::nullopt},
        // A start plus count past the largest 64-bit number is malformed; up to it, the numbers are read.
        {"@@ -1 +1,9223372036854775807 @@", std::nullopt},
        {"@@ -2,9223372036854775807 +1 @@", std::nullopt},
        {"@@ -9223372036854775807 +1 @@", std::nullopt},
        {"@@ -9223372036854775807,0 +1,9223372036854775806 @@", Header{9223372036854775807, 0, 1, 9223372036854775806}},
    };
    for (const auto& c : cases) EXPECT_EQ(GitDiffHunkParser::twoWayHeader(c.line), c.header) << c.line;
}

TEST(GitDiffHunkParser, ReadsTheNewSideRangeOfEachHeader) {
    // Both ends are inclusive, so the end is start + count - 1: "+12,5" gives 12 to 16. A count of
    // 0 does not put the end before the start: "+0,0" gives 0 to 0.
    struct Case {
        std::string header;
        std::int64_t start, end;
    };
    const Case cases[] = {
        {"@@ -10,3 +12,5 @@ func main()", 12, 16},
        {"@@ -7 +7 @@", 7, 7},
        {"@@ -1,3 +0,0 @@", 0, 0},
        {"@@ -0,0 +1,4 @@", 1, 4},
        // A start that does not fit reads as 1, and so does a count that does not fit.
        {"@@ -1 +99999999999999999999,2 @@", 1, 2},
        {"@@ -1 +5,99999999999999999999 @@", 5, 5},
        {"@@ -1 +1,9223372036854775806 @@", 1, 9223372036854775806},
    };
    for (const auto& c : cases) {
        // A "+++" line alone is enough to name the file, and a header with no body lines after it
        // still yields a hunk.
        const auto hunks = GitDiffHunkParser::parse(diff({"+++ b/a.txt", c.header}));
        // The size must be asserted, not just expected, because the lines below index the first
        // element.
        ASSERT_EQ(hunks.size(), 1u) << c.header;
        EXPECT_EQ(hunks[0].startLine, c.start) << c.header;
        EXPECT_EQ(hunks[0].endLine, c.end) << c.header;
    }
    // A header whose start plus count is past the largest 64-bit number opens no hunk.
    for (const auto* malformed : {"@@ -1 +1,9223372036854775807 @@", "@@ -1,9223372036854775807 +1 @@",
                                  "@@@ -1 -1 +9223372036854775807,2 @@@"}) {
        // The "+x" line gives the rejected header some content to collect, yet no hunk may appear.
        // The third header is a combined one, so the limit holds for that form too.
        EXPECT_TRUE(GitDiffHunkParser::parse(diff({"+++ b/a.txt", malformed, "+x"})).empty()) << malformed;
    }
    // A header without a new-side range keeps the range of the hunk before it.
    const auto hunks = GitDiffHunkParser::parse(diff({"+++ b/a.txt", "@@ -1,2 +3,2 @@", " x", " y", "@@ odd @@"}));
    // "@@ odd @@" has no numbers at all, and unlike an overflowing header it still opens a hunk.
    // The range it takes over is 3 to 4, from "+3,2".
    ASSERT_EQ(hunks.size(), 2u);
    EXPECT_EQ(hunks[1].startLine, 3);
    EXPECT_EQ(hunks[1].endLine, 4);
}

TEST(GitDiffHunkParser, AttributesEveryHunkToItsOwnFile) {
    const auto hunks = GitDiffHunkParser::parse(diff({
        "diff --git a/docs/CHANGELOG.md b/docs/CHANGELOG.md",
        "index 1111111..2222222 100644",
        "--- a/docs/CHANGELOG.md",
        "+++ b/docs/CHANGELOG.md",
        "@@ -12,2 +12,3 @@",
        " kept",
        "+added",
        " kept",
        "diff --git a/src/main.ts b/src/main.ts",
        "index 3333333..4444444 100644",
        "--- a/src/main.ts",
        "+++ b/src/main.ts",
        "@@ -1 +1 @@",
        "-old",
        "+new",
    }));
    // In the first hunk the two " kept" lines count on both sides and "+added" on the new side
    // only, which makes the 2 old and 3 new lines its header announces.
    ASSERT_EQ(hunks.size(), 2u);
    EXPECT_EQ(hunks[0].relativePath, "docs/CHANGELOG.md");
    // The header is stored as the first line and the body lines keep their prefix character. The
    // "diff --git", "index", "---" and "+++" lines belong to no hunk.
    EXPECT_EQ(hunks[0].lines, (std::vector<std::string>{"@@ -12,2 +12,3 @@", " kept", "+added", " kept"}));
    EXPECT_EQ(hunks[1].relativePath, "src/main.ts");
    EXPECT_EQ(hunks[1].lines, (std::vector<std::string>{"@@ -1 +1 @@", "-old", "+new"}));
}

TEST(GitDiffHunkParser, ADeletedFileTakesItsPathFromItsOldSide) {
    const std::vector<std::string> deletion{
        "diff --git a/gone.txt b/gone.txt",
        "deleted file mode 100644",
        "index 5555555..0000000",
        "--- a/gone.txt",
        "+++ /dev/null",
        "@@ -1,2 +0,0 @@",
        "-first",
        "-second",
    };
    const std::vector<std::string> change{
        "diff --git a/kept.txt b/kept.txt",
        "index 1..2 100644",
        "--- a/kept.txt",
        "+++ b/kept.txt",
        "@@ -1 +1 @@",
        "-a",
        "+b",
    };
    // First in the diff, and after another file: never the other file's hunk.
    for (const auto& lines : {deletion, [&] {
                                  // Builds the second input, the change to kept.txt followed by
                                  // the deletion. If "+++ /dev/null" left the earlier path in
                                  // place, the last hunk would be reported under kept.txt.
                                  auto both = change;
                                  both.insert(both.end(), deletion.begin(), deletion.end());
                                  return both;
                              }()}) {
        const auto hunks = GitDiffHunkParser::parse(diff(lines));
        ASSERT_FALSE(hunks.empty());
        // The deletion comes last in both inputs, so `back()` finds its hunk whether the diff
        // holds one or two.
        EXPECT_EQ(hunks.back().relativePath, "gone.txt");
        EXPECT_EQ(hunks.back().startLine, 0);
        EXPECT_EQ(hunks.back().endLine, 0);
        EXPECT_EQ(hunks.back().lines, (std::vector<std::string>{"@@ -1,2 +0,0 @@", "-first", "-second"}));
    }
    // A new file comes from /dev/null and keeps its new name.
    const auto added = GitDiffHunkParser::parse(diff({"diff --git a/new.txt b/new.txt", "new file mode 100644",
                                                      "--- /dev/null", "+++ b/new.txt", "@@ -0,0 +1 @@", "+hello"}));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].relativePath, "new.txt");
}

TEST(GitDiffHunkParser, DropsAHunkThatNoFileHeaderIntroduced) {
    EXPECT_TRUE(GitDiffHunkParser::parse(diff({"@@ -1 +1 @@", "-a", "+b"})).empty());
    // A binary file has no hunk, and the file after it does not inherit anything from it.
    const auto hunks = GitDiffHunkParser::parse(diff({
        "diff --git a/x.txt b/x.txt",
        "--- a/x.txt",
        "+++ b/x.txt",
        "@@ -1 +1 @@",
        "-a",
        "+b",
        "diff --git a/logo.png b/logo.png",
        "index 6666666..7777777 100644",
        "Binary files a/logo.png and b/logo.png differ",
        "@@ -1 +1 @@",
        "-stray",
    }));
    // The stray header after logo.png has no "+++" line of its own. The "diff --git" line must
    // therefore clear the path of x.txt, or a second hunk would be filed under it.
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(hunks[0].relativePath, "x.txt");
    EXPECT_EQ(hunks[0].lines.size(), 3u);
}

TEST(GitDiffHunkParser, ChangedLinesThatLookLikeHeadersStayInTheirHunk) {
    // An SQL comment "-- a/b" removed and a line "++ b/c" added read like file headers.
    const auto hunks = GitDiffHunkParser::parse(diff({
        "diff --git a/q.sql b/q.sql",
        "--- a/q.sql",
        "+++ b/q.sql",
        "@@ -1,3 +1,3 @@",
        " select 1;",
        "--- a/b comment",
        "+++ b/c comment",
        " select 2;",
        "\\ No newline at end of file",
    }));
    // The header announces 3 lines on each side. After " select 1;", the "---" line is the second
    // old line and the "+++" line the second new one, and " select 2;" completes both. Because the
    // counts are still open, neither line is taken as a file header.
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(hunks[0].relativePath, "q.sql");
    // Six is the header, four body lines and the backslash marker. The marker counts for neither
    // side, so it has to be accepted after both counts are complete.
    EXPECT_EQ(hunks[0].lines.size(), 6u);
    EXPECT_EQ(hunks[0].lines.back(), "\\ No newline at end of file");
}

TEST(GitDiffHunkParser, ABlankContextLineWithoutItsSpaceStillCounts) {
    const auto hunks = GitDiffHunkParser::parse(diff({
        "--- a/a.txt",
        "+++ b/a.txt",
        "@@ -1,3 +1,3 @@",
        "",
        "-x",
        "+y",
        "",
        "+++ b/other.txt",
    }));
    // Each empty line counts as one old and one new line, so the body is complete after the second
    // one. If they were not counted, the "+++ b/other.txt" line would be swallowed as an added
    // line.
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(hunks[0].lines.size(), 5u);
}

TEST(GitDiffHunkParser, EndsAHunkWhereTheOutputWasCut) {
    // Written as one string because the text must stop without a final line feed, which `diff()`
    // would add.
    const auto hunks =
        GitDiffHunkParser::parse("--- a/a.txt\n+++ b/a.txt\n@@ -1,9 +1,9 @@\n ctx\n-x\n[output truncated]");
    ASSERT_EQ(hunks.size(), 1u);
    // The header promises 9 lines a side, but the bracketed line starts with no valid prefix and
    // so ends the hunk early. What was read before it is kept.
    EXPECT_EQ(hunks[0].lines, (std::vector<std::string>{"@@ -1,9 +1,9 @@", " ctx", "-x"}));
}

TEST(GitDiffHunkParser, ReadsCombinedHunksUpToTheNextHeader) {
    const auto hunks = GitDiffHunkParser::parse(diff({
        "diff --cc conflict.txt",
        "index 1111111,2222222..0000000",
        "--- a/conflict.txt",
        "+++ b/conflict.txt",
        "@@@ -1,1 -1,1 +1,5 @@@",
        "++<<<<<<< HEAD",
        " +ours",
        "++=======",
        "+ theirs",
        "++>>>>>>> other",
        "diff --git a/next.txt b/next.txt",
        "--- a/next.txt",
        "+++ b/next.txt",
        "@@ -1 +1 @@",
        "-a",
        "+b",
    }));
    ASSERT_EQ(hunks.size(), 2u);
    EXPECT_EQ(hunks[0].relativePath, "conflict.txt");
    // The range comes from the "+1,5" part, the last one in a combined header: 1 to 1 + 5 - 1 = 5.
    // The two "-" ranges play no part in it.
    EXPECT_EQ(hunks[0].startLine, 1);
    EXPECT_EQ(hunks[0].endLine, 5);
    EXPECT_EQ(hunks[0].lines.size(), 6u);
    EXPECT_EQ(hunks[1].relativePath, "next.txt");
}

TEST(GitDiffHunkParser, UnquotesThePathsGitQuotes) {
    // `written` is the path as it stands in the diff, and an absent `path` means that its quoting
    // is malformed.
    struct Case {
        std::string written;
        std::optional<std::string> path;
    };
    // Quoted bytes are octal: \346\227\245 becomes E6 97 A5. A tab ending an unquoted path is
    // dropped, while an escaped tab inside quotes is kept as part of the name.
    const Case cases[] = {
        {"b/plain.txt", "b/plain.txt"},
        {"b/with space.txt\t", "b/with space.txt"},
        {R"("b/tab\there.txt")", "b/tab\there.txt"},
        {R"("b/quote\"and\\slash")", "b/quote\"and\\slash"},
        {R"("b/\346\227\245.md")", "b/\xE6\x97\xA5.md"},
        {R"("b/unterminated)", std::nullopt},
        {R"("b/bad\9.txt")", std::nullopt},
        {R"("b/x" trailing)", std::nullopt},
    };
    // The "b/" prefix is still there in these results, so removing it is not the job of
    // `unquotedPath`.
    for (const auto& c : cases) EXPECT_EQ(GitDiffHunkParser::unquotedPath(c.written), c.path) << c.written;

    const auto hunks = GitDiffHunkParser::parse(
        diff({R"(--- "a/tab\there.txt")", R"(+++ "b/tab\there.txt")", "@@ -1 +1 @@", "-a", "+b"}));
    ASSERT_EQ(hunks.size(), 1u);
    // In a quoted path the prefix stands inside the quotes. Here `parse` has both decoded the path
    // and taken the prefix off.
    EXPECT_EQ(hunks[0].relativePath, "tab\there.txt");
}
