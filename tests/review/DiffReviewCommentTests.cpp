// Review comments: the normalising constructor, their lifecycle and stored form, and the re-anchoring of
// a comment in the current patch by the fingerprint of its line.
#include "review/DiffReviewAnchorResolver.hpp"
#include "review/DiffReviewComment.hpp"

#include "ReviewFixtures.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using Side = DiffReviewCommentSide;
using State = DiffReviewAnchorState;

// A comment keeps its side, line and fingerprint only when it names the old or new side and a line
// of at least 1. Otherwise it becomes a general comment, with no line and no fingerprint.
TEST(DiffReviewComment, NormalisesSideLineAnchorAndMessage) {
    DiffReviewComment base;
    base.id = Uuid::random();
    base.file = "a.txt";
    base.anchorFingerprint = std::string(64, 'a');
    struct Case {
        Side side;
        std::optional<std::int64_t> line;
        Side normalizedSide;
        std::optional<std::int64_t> normalizedLine;
        bool keepsAnchor;
    };
    const Case cases[] = {
        {Side::old, std::nullopt, Side::general, std::nullopt, false},
        {Side::newSide, 0, Side::general, std::nullopt, false},
        {Side::newSide, -3, Side::general, std::nullopt, false},
        {Side::general, 12, Side::general, std::nullopt, false},
        {Side::old, 8, Side::old, 8, true},
    };
    for (const auto& c : cases) {
        auto raw = base;
        raw.side = c.side;
        raw.line = c.line;
        const auto comment = DiffReviewComment::normalized(raw);
        EXPECT_EQ(comment.side, c.normalizedSide);
        EXPECT_EQ(comment.line, c.normalizedLine);
        EXPECT_EQ(comment.anchorFingerprint.has_value(), c.keepsAnchor);
    }

    auto longMessage = base;
    longMessage.message = "key sk-abcdefghijklmnopqrstuvwxyz0123 " + std::string(2'500, 'm');
    const auto cut = DiffReviewComment::normalized(longMessage);
    // The exact length shows that redaction comes before the cut. Cutting first would keep 2,000
    // characters and then shrink the 33-character key to the 10 of its replacement, leaving 1,977.
    EXPECT_EQ(graphemeCount(cut.message), 2'000u);
    EXPECT_TRUE(cut.message.starts_with("key [REDACTED] mmm"));
}

TEST(DiffReviewComment, ResolvesReopensAndCountsDispatches) {
    auto comment = generalComment("a.txt");
    // The stored count is optional, while this accessor gives a plain number: 0 before the first
    // dispatch.
    EXPECT_EQ(comment.effectiveDispatchCount(), 0);
    comment.resolve(reviewTime);
    EXPECT_EQ(comment.state, DiffReviewCommentState::resolved);
    EXPECT_EQ(comment.resolvedAt, reviewTime);
    // State and time change together: reopening also clears the resolved time, so an open comment
    // carries none.
    comment.reopen();
    EXPECT_EQ(comment.state, DiffReviewCommentState::open);
    EXPECT_EQ(comment.resolvedAt, std::nullopt);
    const auto session = Uuid::random();
    comment.markDispatched(session, reviewTime);
    // A second dispatch to the same session still counts, and the later time replaces the earlier
    // one.
    comment.markDispatched(session, reviewTime + std::chrono::seconds{5});
    EXPECT_EQ(comment.dispatchCount, 2);
    EXPECT_EQ(comment.lastDispatchedSessionID, session);
    EXPECT_EQ(comment.lastDispatchedAt, reviewTime + std::chrono::seconds{5});
}

TEST(DiffReviewComment, RoundTripsAndLoadsOlderFormsAsStored) {
    auto comment = lineComment("src/a.txt", Side::newSide, 40, "return 1;");
    // Dispatched and resolved first, so that the optional fields hold values and both the round
    // trip and the key list below cover them.
    comment.markDispatched(Uuid::random(), reviewTime);
    comment.resolve(reviewTime);
    EXPECT_EQ(json::decode<DiffReviewComment>(json::parse(json::dump(json::encode(comment)))), comment);
    const auto encoded = json::encode(comment);
    // The keys are compared in order, so renaming, adding or moving one in the encoder changes the
    // stored form and fails here.
    std::vector<std::string> keys;
    for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "taskID", "file", "line", "side", "severity", "message", "state",
                                              "createdAt", "resolvedAt", "anchorFingerprint", "lastDispatchedAt",
                                              "lastDispatchedSessionID", "dispatchCount"}));

    // Written before anchors and dispatches: the optional keys are missing; a general side with a line
    // is kept as stored.
    auto older = json::encode(generalComment("b.txt"));
    // The normalising constructor would drop this line; decoding does not apply that rule and
    // gives back what was stored.
    older["line"] = 12;
    const auto decoded = json::decode<DiffReviewComment>(older);
    EXPECT_EQ(decoded.line, 12);
    EXPECT_EQ(decoded.dispatchCount, std::nullopt);
    // The general side alone makes this a file comment: neither its leftover line nor the absent
    // patch matters.
    EXPECT_EQ(DiffReviewAnchorResolver().resolve(decoded, nullptr).state, State::file);

    // An unknown side or a missing severity makes decoding throw instead of falling back to a
    // default.
    auto unknownSide = json::encode(comment);
    unknownSide["side"] = "both";
    EXPECT_THROW(json::decode<DiffReviewComment>(unknownSide), JsonDecodeError);
    auto missing = json::encode(comment);
    missing.erase("severity");
    EXPECT_THROW(json::decode<DiffReviewComment>(missing), JsonDecodeError);
}

TEST(DiffReviewAnchorResolver, FingerprintsALinesContentWithoutItsMarker) {
    const DiffReviewAnchorResolver resolver;
    const auto line = [](DiffPatchLineKind kind, std::string text) {
        DiffPatchLine made;
        made.kind = kind;
        made.text = std::move(text);
        return made;
    };
    // The fingerprint is the SHA-256 of the text after its one-character marker, so an added, a
    // removed and a context line with equal content share it. That is what lets a comment follow
    // its line from one kind to another.
    const auto content = sha256Hex("let x = 1");
    EXPECT_EQ(resolver.fingerprint(line(DiffPatchLineKind::addition, "+let x = 1")), content);
    EXPECT_EQ(resolver.fingerprint(line(DiffPatchLineKind::removal, "-let x = 1")), content);
    EXPECT_EQ(resolver.fingerprint(line(DiffPatchLineKind::context, " let x = 1")), content);
    // Only one leading space is the marker; the second belongs to the content and changes the
    // hash.
    EXPECT_NE(resolver.fingerprint(line(DiffPatchLineKind::context, "  let x = 1")), content);
    // An empty context line has no marker to take off and hashes as empty content.
    EXPECT_EQ(resolver.fingerprint(line(DiffPatchLineKind::context, "")), sha256Hex(""));
    EXPECT_EQ(resolver.fingerprint(line(DiffPatchLineKind::addition, "++x")), sha256Hex("+x"));
    EXPECT_EQ(resolver.fingerprint(line(DiffPatchLineKind::metadata, "@@ -1 +1 @@")), std::nullopt);
}

// Forty numbered lines on both sides, with `inserted` new lines added before line 38.
std::string contextDiff(int inserted) {
    // The new-side count grows with the insertions: 3 of them give the header `-1,40 +1,43`.
    std::string diff = "@@ -1,40 +1," + std::to_string(40 + inserted) + " @@\n";
    for (int line = 1; line <= 40; ++line) {
        if (line == 38) {
            for (int extra = 0; extra < inserted; ++extra) diff += "+inserted " + std::to_string(extra) + "\n";
        }
        diff += " line " + std::to_string(line) + "\n";
    }
    return diff;
}

TEST(DiffReviewAnchorResolver, FindsTheCommentedLineWhereverItMoved) {
    const DiffReviewAnchorResolver resolver;
    const auto comment = lineComment("a.txt", Side::newSide, 40, "line 40");
    const auto unchanged = patchOf("a.txt", contextDiff(0));
    // Current means that the fingerprint still matches at the comment's own side and line; a match
    // found elsewhere is reported as moved, with its new place.
    EXPECT_EQ(resolver.resolve(comment, &unchanged), (DiffReviewAnchorResolution{State::current, Side::newSide, 40}));
    const auto shifted = patchOf("a.txt", contextDiff(3));
    EXPECT_EQ(resolver.resolve(comment, &shifted), (DiffReviewAnchorResolution{State::moved, Side::newSide, 43}));

    // The same answers from one index built for many comments.
    const DiffReviewAnchorIndex index(shifted);
    EXPECT_EQ(resolver.resolve(comment, index), (DiffReviewAnchorResolution{State::moved, Side::newSide, 43}));

    // Equally near copies: the first in patch order.
    std::string twinsDiff = "@@ -10,41 +10,41 @@\n same\n";
    for (int line = 11; line <= 49; ++line) twinsDiff += " other " + std::to_string(line) + "\n";
    const auto twins = patchOf("a.txt", twinsDiff + " same\n");
    const auto between = lineComment("a.txt", Side::newSide, 30, "same");
    EXPECT_EQ(resolver.resolve(between, &twins), (DiffReviewAnchorResolution{State::moved, Side::newSide, 10}));

    // A line of the old side that now exists only as an addition moves to the new side.
    const auto onlyAdded = patchOf("a.txt", "@@ -5,2 +5,3 @@\n keep\n-was\n+moved here\n+x\n");
    const auto oldComment = lineComment("a.txt", Side::old, 8, "moved here");
    EXPECT_EQ(resolver.resolve(oldComment, &onlyAdded), (DiffReviewAnchorResolution{State::moved, Side::newSide, 6}));

    // Across a hunk shorter than its header says: the next hunk's lines keep their own numbers.
    const auto early = patchOf("a.txt", "@@ -1,5 +1,6 @@\n a\n+b\n@@ -20,2 +20,3 @@\n x\n+y\n z\n");
    struct Case {
        DiffReviewComment comment;
        DiffReviewAnchorResolution resolution;
    };
    const Case acrossTheEnd[] = {
        {lineComment("a.txt", Side::newSide, 22, "z"), {State::current, Side::newSide, 22}},
        {lineComment("a.txt", Side::old, 21, "z"), {State::current, Side::old, 21}},
        {lineComment("a.txt", Side::newSide, 3, "y"), {State::moved, Side::newSide, 21}},
        {lineComment("a.txt", Side::newSide, 2, "x"), {State::moved, Side::newSide, 20}},
        {lineComment("a.txt", Side::newSide, 2, "b"), {State::current, Side::newSide, 2}},
    };
    for (const auto& c : acrossTheEnd) {
        EXPECT_EQ(resolver.resolve(c.comment, &early), c.resolution) << enumName(c.comment.side) << *c.comment.line;
    }
}

TEST(DiffReviewAnchorResolver, TellsStaleLegacyUnavailableAndFileComments) {
    const DiffReviewAnchorResolver resolver;
    const auto patch = patchOf("a.txt", "@@ -1,2 +1,2 @@\n-old text\n+new text\n same\n");
    const auto edited = lineComment("a.txt", Side::old, 1, "text nowhere now");
    // A stale answer keeps the comment's own side and line, so it can still be shown where it was
    // written.
    EXPECT_EQ(resolver.resolve(edited, &patch), (DiffReviewAnchorResolution{State::stale, Side::old, 1}));

    auto withoutAnchor = edited;
    withoutAnchor.anchorFingerprint.reset();
    // Without a fingerprint there is nothing to search for, so the comment is legacy even though
    // its file is in the patch.
    EXPECT_EQ(resolver.resolve(withoutAnchor, &patch).state, State::legacy);

    const auto other = patchOf("b.txt", "@@ -1 +1 @@\n-a\n+b\n");
    // A patch of another file counts like no patch at all: unavailable, not stale.
    EXPECT_EQ(resolver.resolve(edited, &other), (DiffReviewAnchorResolution{State::unavailable, Side::old, 1}));
    EXPECT_EQ(resolver.resolve(edited, nullptr).state, State::unavailable);

    DiffFilePatch empty;
    empty.file = "a.txt";
    // A patch of the right file with no lines is still a patch: the search runs, finds nothing and
    // gives stale.
    EXPECT_EQ(resolver.resolve(edited, &empty).state, State::stale);

    const auto general = generalComment("a.txt");
    EXPECT_EQ(resolver.resolve(general, nullptr),
              (DiffReviewAnchorResolution{State::file, Side::general, std::nullopt}));

    // A stored anchor in upper case is not the fingerprint the resolver writes.
    auto upper = lineComment("a.txt", Side::newSide, 2, "same");
    // Checked first with the fingerprint as written, so the stale answer below can come only from
    // the change of case: fingerprints are compared exactly.
    EXPECT_EQ(resolver.resolve(upper, &patch).state, State::current);
    upper.anchorFingerprint = uppercased(*upper.anchorFingerprint);
    EXPECT_EQ(resolver.resolve(upper, &patch).state, State::stale);
}

}  // namespace
