#include "agentsession/OutputLineSplitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;

namespace {

// Feeds the pieces in order and returns every chunk handed out, then the rest.
std::string split(const std::vector<std::string>& pieces) {
    OutputLineSplitter splitter;
    std::string out;
    for (const auto& piece : pieces) out += splitter.append(piece.data(), piece.size());
    return out + "|" + splitter.takeRest();
}

TEST(OutputLineSplitter, CutsLinesAtLineFeedsWhateverThePieces) {
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;  // Complete lines, then "|", then the unfinished last line.
    };
    const std::vector<Case> cases = {
        {{"a\nb\n"}, "a\nb\n|"},
        {{"a\nb"}, "a\n|b\n"},
        {{"a", "b", "c\nd"}, "abc\n|d\n"},
        {{"one\r\n", "two\r"}, "one\r\n|two\r\n"},
        {{"\n\n\nx\n\n"}, "x\n|"},
        {{"\n", "\n"}, "|"},
        {{"ok\n\xff\xfe\nalso ok\n"}, "ok\nalso ok\n|"},
        {{"caf\xc3", "\xa9\n"}, "caf\xc3\xa9\n|"},
        {{"\xc3\n\xc3\xa9\n"}, "\xc3\xa9\n|"},
        {{"x\n", "\xff"}, "x\n|"},
        {{""}, "|"},
    };
    for (const auto& [pieces, expected] : cases) EXPECT_EQ(split(pieces), expected);
}

TEST(OutputLineSplitter, CountsTheBytesOfTheUnfinishedLine) {
    OutputLineSplitter splitter;
    EXPECT_EQ(splitter.append("ab\ncd", 5), "ab\n");
    EXPECT_EQ(splitter.pendingBytes(), 2u);
    EXPECT_EQ(splitter.append("ef", 2), "");
    EXPECT_EQ(splitter.pendingBytes(), 4u);
    EXPECT_EQ(splitter.append("\n", 1), "cdef\n");
    EXPECT_EQ(splitter.pendingBytes(), 0u);
}

// A line past the maximum ends the stream whether it arrives in pieces or finished in one read: the
// lines before it are handed out, it and the ones after it are not.
TEST(OutputLineSplitter, ALineLongerThanTheMaximumEndsWhatIsHandedOut) {
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;  // Everything handed out, then "|", then the rest.
        bool overLong;
    };
    const std::vector<Case> cases = {
        {{"ab\n", "12345", "6\nok\n"}, "ab\n|", true},
        {{"ab\n1234", "567\nok\n"}, "ab\n|", true},
        {{"ab\n123456\nok\n"}, "ab\n|", true},
        {{"ab\n", "1234567", "\nok\n"}, "ab\n|", true},
        {{"12345\n", "12345", "\n"}, "12345\n12345\n|", false},
        {{"ab\n12345", "6"}, "ab\n|", true},
        {{"ab\n1234", "5"}, "ab\n|12345\n", false},
    };
    for (const auto& [pieces, expected, overLong] : cases) {
        OutputLineSplitter splitter(5);
        std::string out;
        for (const auto& piece : pieces) out += splitter.append(piece.data(), piece.size());
        EXPECT_EQ(out + "|" + splitter.takeRest(), expected) << pieces.front();
        EXPECT_EQ(splitter.overLong(), overLong) << pieces.front();
    }
}

}  // namespace
