// The unified diff parser against hand-written diffs: kinds and numbers line by line, the cap, a final
// line feed, and lines inside a hunk that read like headers.
#include "review/UnifiedDiffParser.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

using Kind = DiffPatchLineKind;

// One parsed line without its identifier: kind, old number, new number and text.
struct Expected {
    Kind kind;
    // An absent number means the line has no place on that side or could not be numbered. It is
    // distinct from zero, so an expectation of none fails if the parser hands back 0.
    std::optional<std::int64_t> oldLine;
    std::optional<std::int64_t> newLine;
    std::string text;

    // Memberwise equality lets a test compare a whole parse with one expected list, so an extra,
    // absent or reordered line fails as surely as a wrong number.
    friend bool operator==(const Expected&, const Expected&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Expected. Without it a mismatch would print as raw bytes. An absent number prints as "-".
std::ostream& operator<<(std::ostream& out, const Expected& line) {
    return out << enumName(line.kind) << " " << (line.oldLine ? std::to_string(*line.oldLine) : "-") << " "
               << (line.newLine ? std::to_string(*line.newLine) : "-") << " \"" << line.text << "\"";
}

// Drops each line's identifier, which a test cannot predict, and keeps the parser's order.
// Identifiers are checked on their own in the first test.
std::vector<Expected> shape(const UnifiedDiffParse& parsed) {
    std::vector<Expected> lines;
    for (const auto& line : parsed.lines) lines.push_back({line.kind, line.oldLine, line.newLine, line.text});
    return lines;
}

// Builds a fresh parser for each call, so nothing can carry over from one diff to the next. The
// default cap of 500 is high enough that tests which pass none see every line.
UnifiedDiffParse parse(std::string_view text, std::int64_t cap = 500) {
    return UnifiedDiffParser().parse(text, cap);
}

// Reads as "no number on this side" in the expected lists below.
const std::optional<std::int64_t> none;

TEST(UnifiedDiffParser, NumbersContextRemovalsAndAdditionsFromTheHunkHeader) {
    // The header starts the old side at 10 and the new side at 12. Context takes a number from
    // both sides, a removal only from the old one and an addition only from the new one. So "keep"
    // is 10/12, "-old" is 11, "+new" is 13, and "tail" is 12/14, which uses up three lines on each
    // side.
    const auto parsed = parse(
        "diff --git a/a.txt b/a.txt\nindex 1..2 100644\n--- a/a.txt\n+++ b/a.txt\n"
        "@@ -10,3 +12,3 @@ fn main\n keep\n-old\n+new\n tail\n");
    EXPECT_FALSE(parsed.truncated);
    EXPECT_EQ(shape(parsed), (std::vector<Expected>{
                                 {Kind::metadata, none, none, "diff --git a/a.txt b/a.txt"},
                                 {Kind::metadata, none, none, "index 1..2 100644"},
                                 {Kind::metadata, none, none, "--- a/a.txt"},
                                 {Kind::metadata, none, none, "+++ b/a.txt"},
                                 {Kind::metadata, none, none, "@@ -10,3 +12,3 @@ fn main"},
                                 {Kind::context, 10, 12, " keep"},
                                 {Kind::removal, 11, none, "-old"},
                                 {Kind::addition, none, 13, "+new"},
                                 {Kind::context, 12, 14, " tail"},
                             }));
    // A set drops duplicates, so equal sizes prove that all nine lines got different identifiers.
    std::set<Uuid> ids;
    for (const auto& line : parsed.lines) ids.insert(line.id);
    EXPECT_EQ(ids.size(), parsed.lines.size());
}

TEST(UnifiedDiffParser, ReadsChangedLinesThatLookLikeHeadersByTheHunkCounts) {
    // A removed "-- x" prints as "--- x" and an added "++ y" as "+++ y"; the counts say they are lines.
    const auto parsed = parse("--- a/s.sql\n+++ b/s.sql\n@@ -1,3 +1,3 @@\n--- x\n+++ y\n same\n-after\n");
    EXPECT_EQ(shape(parsed), (std::vector<Expected>{
                                 {Kind::metadata, none, none, "--- a/s.sql"},
                                 {Kind::metadata, none, none, "+++ b/s.sql"},
                                 {Kind::metadata, none, none, "@@ -1,3 +1,3 @@"},
                                 {Kind::removal, 1, none, "--- x"},
                                 {Kind::addition, none, 1, "+++ y"},
                                 {Kind::context, 2, 2, " same"},
                                 {Kind::removal, 3, none, "-after"},
                             }));
}

TEST(UnifiedDiffParser, EndsAHunkWhenItsCountsAreUsedUp) {
    // Two files: the second file's headers come right after the first hunk's last counted line.
    const auto parsed = parse(
        "@@ -1 +1,2 @@\n a\n+b\ndiff --git a/c b/c\n--- a/c\n+++ b/c\n@@ -0,0 +1 @@\n+c\n\\ No newline at end of "
        "file\n");
    EXPECT_EQ(shape(parsed), (std::vector<Expected>{
                                 {Kind::metadata, none, none, "@@ -1 +1,2 @@"},
                                 {Kind::context, 1, 1, " a"},
                                 {Kind::addition, none, 2, "+b"},
                                 {Kind::metadata, none, none, "diff --git a/c b/c"},
                                 {Kind::metadata, none, none, "--- a/c"},
                                 {Kind::metadata, none, none, "+++ b/c"},
                                 {Kind::metadata, none, none, "@@ -0,0 +1 @@"},
                                 {Kind::addition, none, 1, "+c"},
                                 {Kind::metadata, none, none, "\\ No newline at end of file"},
                             }));
}

TEST(UnifiedDiffParser, KeepsNotesAndEmptyContextInsideAHunk) {
    const auto parsed = parse("@@ -4,3 +4,3 @@\n-x\n\\ No newline at end of file\n+y\n\n z\r\n");
    EXPECT_EQ(shape(parsed), (std::vector<Expected>{
                                 {Kind::metadata, none, none, "@@ -4,3 +4,3 @@"},
                                 {Kind::removal, 4, none, "-x"},
                                 {Kind::metadata, none, none, "\\ No newline at end of file"},
                                 {Kind::addition, none, 4, "+y"},
                                 {Kind::context, 5, 5, ""},
                                 {Kind::context, 6, 6, " z\r"},
                             }));
}

TEST(UnifiedDiffParser, NumbersANewFileFromOneAndLeavesLinesBeforeTheFirstHunkAsMetadata) {
    const auto parsed = parse(
        "diff --git a/n b/n\nnew file mode 100644\nBinary files differ\n--- /dev/null\n+++ b/n\n@@ -0,0 +1,3 "
        "@@\n+a\n+b\n"
        "+c\n");
    const auto lines = shape(parsed);
    // Stops the test here on a wrong count, since the checks below index up to 8. Six lines of
    // headers and three additions make nine.
    ASSERT_EQ(lines.size(), 9u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[i].kind, Kind::metadata) << lines[i];
    EXPECT_EQ(lines[6], (Expected{Kind::addition, none, 1, "+a"}));
    // The new side starts at 1, so the third addition is 1 + 2 = 3.
    EXPECT_EQ(lines[8], (Expected{Kind::addition, none, 3, "+c"}));
}

TEST(UnifiedDiffParser, AnUnreadableHunkHeaderLeavesTheLinesAfterItWithoutNumbers) {
    // Also a unreadable whose start plus count is past the largest 64-bit number: it is malformed.
    for (const std::string unreadable :
         {"@@ odd @@", "@@ -1 +1,9223372036854775807 @@", "@@ -9223372036854775807,1 +3 @@"}) {
        // The good hunk's two lines use up its counts before the bad header comes. Numbering must
        // not run on from it: "+d" gets no number rather than 3.
        const auto parsed = parse("@@ -1,2 +1,2 @@\n a\n b\n" + unreadable + "\n c\n+d\n-e\n");
        // Without a readable header the first character still decides between addition and
        // removal, but a line starting with a space falls back to metadata instead of context.
        EXPECT_EQ(shape(parsed), (std::vector<Expected>{
                                     {Kind::metadata, none, none, "@@ -1,2 +1,2 @@"},
                                     {Kind::context, 1, 1, " a"},
                                     {Kind::context, 2, 2, " b"},
                                     {Kind::metadata, none, none, unreadable},
                                     {Kind::metadata, none, none, " c"},
                                     {Kind::addition, none, none, "+d"},
                                     {Kind::removal, none, none, "-e"},
                                 }))
            << unreadable;
    }
}

TEST(UnifiedDiffParser, NumbersTheLinesAfterAHunkThatEndsEarly) {
    // A hunk shorter than its header says ends at the first line that cannot belong to it; what follows
    // is numbered afresh by its own header, or is not numbered.
    struct Case {
        std::string text;
        // Compared as a whole from the fourth parsed line on, so nothing extra may follow either.
        std::vector<Expected> after;  // the lines after the short hunk's two lines
    };
    // The short hunk's header promises five old and six new lines but only " a" and "+b" come,
    // leaving four due on each side. A new "@@" or "diff --git" line must still end it; otherwise
    // "--- a/b" would be read as a removal. The last case has no known prefix and becomes context
    // at the next free numbers, old 2 and new 3, with its text kept whole.
    const Case cases[] = {
        {"@@ -20,2 +20,3 @@\n x\n+y\n z\n",
         {{Kind::metadata, none, none, "@@ -20,2 +20,3 @@"},
          {Kind::context, 20, 20, " x"},
          {Kind::addition, none, 21, "+y"},
          {Kind::context, 21, 22, " z"}}},
        {"diff --git a/b b/b\n--- a/b\n+++ b/b\n@@ -0,0 +1 @@\n+new\n",
         {{Kind::metadata, none, none, "diff --git a/b b/b"},
          {Kind::metadata, none, none, "--- a/b"},
          {Kind::metadata, none, none, "+++ b/b"},
          {Kind::metadata, none, none, "@@ -0,0 +1 @@"},
          {Kind::addition, none, 1, "+new"}}},
        {"[output truncated]\n", {{Kind::context, 2, 3, "[output truncated]"}}},
    };
    for (const auto& c : cases) {
        auto lines = shape(parse("@@ -1,5 +1,6 @@\n a\n+b\n" + c.text));
        // Guards the indexing below and the begin() + 3, which would run past the end of a shorter
        // list.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], (Expected{Kind::context, 1, 1, " a"}));
        EXPECT_EQ(lines[2], (Expected{Kind::addition, none, 2, "+b"}));
        EXPECT_EQ(std::vector<Expected>(lines.begin() + 3, lines.end()), c.after) << c.text;
    }
}

TEST(UnifiedDiffParser, ANumberTooLargeForTheHeaderIsAbsent) {
    // The old start has twenty digits and does not fit a signed 64-bit number, so only that side
    // goes unnumbered. The new side still counts from 7. This differs from a start plus count that
    // overflows, where the whole header is rejected.
    const auto parsed = parse("@@ -99999999999999999999 +7 @@\n-a\n+b\n");
    EXPECT_EQ(shape(parsed)[1], (Expected{Kind::removal, none, none, "-a"}));
    EXPECT_EQ(shape(parsed)[2], (Expected{Kind::addition, none, 7, "+b"}));
}

TEST(UnifiedDiffParser, CapsTheLinesWithoutCountingAFinalLineFeed) {
    // One header and 499 context lines make exactly 500 lines. The line feed at the end must not
    // count as a 501st.
    std::string fiveHundred = "@@ -1,499 +1,499 @@\n";
    for (int line = 1; line <= 499; ++line) fiveHundred += " line " + std::to_string(line) + "\n";

    struct Case {
        std::string text;
        std::int64_t cap;
        std::size_t lines;
        // True only when lines were really dropped: "a" with a cap of -3 is kept whole and is not
        // truncated, while two lines under a cap of 0 are.
        bool truncated;
    };
    const std::vector<Case> cases{
        {fiveHundred, 500, 500, false},  // exactly the cap, final line feed and all
        {fiveHundred, 499, 499, true},
        {fiveHundred + "trailer", 500, 500, true},
        {"", 500, 1, false},  // empty text is one empty line
        {"\n", 500, 1, false},
        {"a\nb\n", 0, 1, true},  // a cap below one keeps one line
        {"a", -3, 1, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.text, c.cap);
        // Prints the text's size instead of the text, which can be 500 lines long.
        EXPECT_EQ(parsed.lines.size(), c.lines) << c.cap << " " << c.text.size();
        EXPECT_EQ(parsed.truncated, c.truncated) << c.cap << " " << c.text.size();
    }
    // The cap drops lines from the end, so a text of exactly 500 lines still has its last one.
    EXPECT_EQ(parse(fiveHundred).lines.back().text, " line 499");
    EXPECT_EQ(shape(parse("")), (std::vector<Expected>{{Kind::metadata, none, none, ""}}));
}

}  // namespace
