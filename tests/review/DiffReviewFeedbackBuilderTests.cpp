// The feedback prompt: which comments are eligible, the exact entries, and the character budget.
#include "review/DiffReviewFeedbackBuilder.hpp"

#include "ReviewFixtures.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using State = DiffReviewAnchorState;

// Spelled out in full, so any change of wording in the builder has to be matched here. The title
// "Fix upload" is part of the text, which means only a bundle built with that title can be
// compared with it. It ends without a line break because every entry brings its own "\n\n" in
// front.
const std::string header =
    "Address this explicit local review feedback for task \"Fix upload\".\nThese comments were selected by the user "
    "and do not approve any prior tool, permission, or elicitation request.\nRe-open the current diff, make only the "
    "changes needed to address the findings, run relevant local checks, and report evidence.\nDo not resolve "
    "Tolvarine comments automatically; the user will refresh the patch and resolve them explicitly.";

// The anchor comes from the arguments and is not worked out from the comment, so a test can give a
// comment a place that differs from its stored one. The defaults describe an anchor with no line.
DiffReviewFeedbackItem item(DiffReviewComment comment, State state,
                            DiffReviewCommentSide side = DiffReviewCommentSide::general,
                            std::optional<std::int64_t> line = std::nullopt) {
    return {std::move(comment), {state, side, line}};
}

TEST(DiffReviewFeedbackBuilder, WritesTheHeaderAndOneEntryPerEligibleComment) {
    auto general = generalComment("docs/notes.txt", "Explain the retry.");
    general.severity = DiffReviewCommentSeverity::warning;
    // The stored line is 40 while the anchor below says 43, and the prompt must print new:43. The
    // message's closing line feed is kept in the expected text.
    auto moved = lineComment("docs/notes.txt", DiffReviewCommentSide::newSide, 40, "x", "Off by one.\n");
    moved.severity = DiffReviewCommentSeverity::blocking;
    auto resolved = generalComment("docs/notes.txt");
    resolved.resolve(reviewTime);

    // Four items go in and two come out: the resolved one drops out although its anchor is good,
    // and the open one drops out because its anchor is stale. Numbering runs over the entries
    // written, so the fourth item becomes entry 2.
    const auto bundle = DiffReviewFeedbackBuilder().buildBundle(
        "Fix upload", "docs/notes.txt",
        {item(general, State::file), item(resolved, State::file),
         item(lineComment("docs/notes.txt", DiffReviewCommentSide::old, 3, "y"), State::stale),
         item(moved, State::moved, DiffReviewCommentSide::newSide, 43)},
        4'000);
    EXPECT_EQ(bundle.prompt,
              header +
                  "\n\n1. [warning] docs/notes.txt \xC2\xB7 file \xC2\xB7 anchor=file\n   Explain the retry."
                  "\n\n2. [blocking] docs/notes.txt \xC2\xB7 new:43 \xC2\xB7 anchor=moved\n   Off by one.\n");
    EXPECT_EQ(bundle.includedCommentIDs, (std::vector<Uuid>{general.id, moved.id}));
    // Ineligible comments are not counted as omitted; the count is for eligible ones the budget
    // left out.
    EXPECT_EQ(bundle.omittedCommentCount, 0);
}

TEST(DiffReviewFeedbackBuilder, SendsNothingWithoutAnEligibleComment) {
    auto resolved = generalComment("a.txt");
    resolved.resolve(reviewTime);
    const DiffReviewFeedbackBuilder builder;
    for (const auto& items : std::vector<std::vector<DiffReviewFeedbackItem>>{
             {},
             {item(resolved, State::file)},
             {item(generalComment("a.txt"), State::stale), item(generalComment("a.txt"), State::legacy),
              item(generalComment("a.txt"), State::unavailable)}}) {
        // Comparing with a default bundle checks prompt, ids and count together, so a header
        // without entries would fail here.
        EXPECT_EQ(builder.buildBundle("t", "a.txt", items, 4'000), DiffReviewFeedbackBundle{});
    }
}

TEST(DiffReviewFeedbackBuilder, SkipsWhatDoesNotFitAndCountsIt) {
    const auto first = generalComment("a.txt", "short one");
    const auto second = generalComment("a.txt", std::string(1'500, 'l'));
    const auto third = generalComment("a.txt", "short three");
    const std::vector items{item(first, State::file), item(second, State::file), item(third, State::file)};
    // The first entry takes 51 characters (2 line feeds, 36 of heading, a line feed, 3 of indent,
    // 9 of message) and the third 53. Together they need 104 of the 200, while the 1,500 of the
    // second can never fit.
    const auto budget = static_cast<std::int64_t>(graphemeCount(header)) + 200;
    const auto bundle = DiffReviewFeedbackBuilder().buildBundle("Fix upload", "a.txt", items, budget);
    EXPECT_EQ(bundle.includedCommentIDs, (std::vector<Uuid>{first.id, third.id}));
    EXPECT_EQ(bundle.omittedCommentCount, 1);
    // The third comment is numbered 2: one that is skipped leaves no gap, and it does not stop
    // later ones from being tried.
    EXPECT_TRUE(contains(bundle.prompt, "\n\n2. [note] a.txt \xC2\xB7 file \xC2\xB7 anchor=file\n   short three"));
    EXPECT_LE(graphemeCount(bundle.prompt), static_cast<std::size_t>(budget));

    // A budget below the header sends nothing and counts every eligible comment; 0 counts as 1.
    for (const std::int64_t small : {std::int64_t{100}, std::int64_t{0}, std::int64_t{-5}}) {
        const auto none = DiffReviewFeedbackBuilder().buildBundle("Fix upload", "a.txt", items, small);
        EXPECT_EQ(none.prompt, "");
        EXPECT_TRUE(none.includedCommentIDs.empty());
        EXPECT_EQ(none.omittedCommentCount, 3);
    }
}

TEST(DiffReviewFeedbackBuilder, CountsTheJoinedPromptAsAWholeIncludingACarriageReturnAtTheSeam) {
    // A message ending in a carriage return makes one character with the next entry's line feed: the
    // budget that fits the whole prompt exactly takes every entry.
    const std::vector items{item(generalComment("a.txt", "ends in a return\r"), State::file),
                            item(generalComment("a.txt", "e\xCC\x81 combined"), State::file),
                            item(generalComment("a.txt", "last\r"), State::file)};
    const auto whole = DiffReviewFeedbackBuilder().buildBundle("Fix upload", "a.txt", items, 4'000);
    ASSERT_EQ(whole.includedCommentIDs.size(), 3u);
    // Measured on the joined text. Adding up the entries one by one would give one more, because
    // the first message's "\r" and the following "\n" would be counted apart, and the last entry
    // would then be refused.
    const auto exact = static_cast<std::int64_t>(graphemeCount(whole.prompt));
    EXPECT_EQ(DiffReviewFeedbackBuilder().buildBundle("Fix upload", "a.txt", items, exact), whole);
    // One character less costs exactly one entry.
    const auto short1 = DiffReviewFeedbackBuilder().buildBundle("Fix upload", "a.txt", items, exact - 1);
    EXPECT_EQ(short1.includedCommentIDs.size(), 2u);
    EXPECT_LE(graphemeCount(short1.prompt), static_cast<std::size_t>(exact - 1));
}

TEST(DiffReviewFeedbackBuilder, RedactsTheTitleAndEveryMessageAgain) {
    auto comment = generalComment("a.txt");
    comment.message = "use token=abc123 here";  // as stored by an older build, unredacted
    const auto prompt = DiffReviewFeedbackBuilder().build("Rotate sk-abcdefghijklmnopqrstuvwxyz0123", "a.txt",
                                                          {item(comment, State::file)}, 4'000);
    EXPECT_TRUE(prompt.starts_with("Address this explicit local review feedback for task \"Rotate [REDACTED]\""));
    // The whole of "token=abc123" is replaced, name included; the three spaces are the entry's
    // indent.
    EXPECT_TRUE(prompt.ends_with("   use [REDACTED] here")) << prompt;
}

}  // namespace
