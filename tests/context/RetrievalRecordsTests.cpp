/*
 * Checks the small records that describe retrieval results: source locations, score sets, and the
 * channel and status names. The make() functions bring values into range, whereas decoding keeps
 * stored numbers as they are, so range can be relied on after construction but not after reading.
 * Decoding is strict about required keys, types and the spelling of names.
 */
#include "context/RAGRetrievalChannel.hpp"
#include "context/RAGRetrievalStatus.hpp"
#include "context/RAGScoreBreakdown.hpp"
#include "context/RAGSourceLocation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvarine;

TEST(RAGSourceLocation, ClampsLines) {
    struct Case {
        std::int64_t start, end, expectedStart, expectedEnd;
    };
    // The start is raised to at least 1 and then the end to at least the start: 10 to 4 becomes 10
    // to 10, and -5 to 3 becomes 1 to 3. The smallest 64-bit value checks that clamping does no
    // overflowing arithmetic.
    const Case cases[] = {{0, 0, 1, 1},
                          {10, 4, 10, 10},
                          {-5, 3, 1, 3},
                          {3, 7, 3, 7},
                          {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), 1, 1}};
    for (const auto& c : cases) {
        const auto location = RAGSourceLocation::make("Sources/A.swift", c.start, c.end, "abc");
        EXPECT_EQ(location.startLine, c.expectedStart) << c.start << "," << c.end;
        EXPECT_EQ(location.endLine, c.expectedEnd) << c.start << "," << c.end;
        EXPECT_EQ(location.relativePath, "Sources/A.swift");
        EXPECT_EQ(location.contentFingerprint, "abc");
    }
}

TEST(RAGSourceLocation, JsonRequiresEveryKeyAndKeepsStoredLines) {
    const auto location = RAGSourceLocation::make("a/b.md", 2, 9, "ff00");
    EXPECT_EQ(json::dump(json::encode(location)),
              R"({"relativePath":"a/b.md","startLine":2,"endLine":9,"contentFingerprint":"ff00"})");
    EXPECT_EQ(json::decode<RAGSourceLocation>(json::encode(location)), location);

    // Decoding does not go through the clamping, so 0 and -3 survive. The unknown key "extra" is
    // ignored.
    const auto stored = json::decode<RAGSourceLocation>(
        json::parse(R"({"relativePath":"x","startLine":0,"endLine":-3,"contentFingerprint":"f","extra":1})"));
    EXPECT_EQ(stored.startLine, 0);
    EXPECT_EQ(stored.endLine, -3);

    // In turn: a missing key, a null, a number given as text and a fractional line number.
    for (const char* text : {R"({"relativePath":"x","startLine":1,"endLine":1})",
                             R"({"relativePath":"x","startLine":1,"endLine":1,"contentFingerprint":null})",
                             R"({"relativePath":"x","startLine":"1","endLine":1,"contentFingerprint":"f"})",
                             R"({"relativePath":"x","startLine":1.5,"endLine":1,"contentFingerprint":"f"})"}) {
        EXPECT_THROW(json::decode<RAGSourceLocation>(json::parse(text)), JsonDecodeError) << text;
    }
}

TEST(RAGScoreBreakdown, ClampsEachScoreOnItsOwn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Scores are limited to the range 0 to 1 one by one: -0.2 becomes 0, 1.7 becomes 1 and NaN
    // becomes 0, without affecting their neighbours.
    const auto scores = RAGScoreBreakdown::make(-0.2, 1.7, nan, 0.4, 0, 1);
    EXPECT_EQ(scores, (RAGScoreBreakdown{0, 1, 0, 0.4, 0, 1}));
    // Infinities go to the nearer bound, while a tiny positive score such as 1e-300 is not rounded
    // to zero.
    EXPECT_EQ(RAGScoreBreakdown::make(infinity, -infinity, -0.0, 0.999, 1e-300, 0.5),
              (RAGScoreBreakdown{1, 0, 0, 0.999, 1e-300, 0.5}));
}

TEST(RAGScoreBreakdown, JsonKeepsStoredScoresButNeverWritesNonFinite) {
    // These fractions are exact in binary, so they print without rounding digits in the text
    // comparison.
    const auto scores = RAGScoreBreakdown::make(0.5, 0.25, 1, 0, 0.75, 0.125);
    EXPECT_EQ(json::dump(json::encode(scores)),
              R"({"queryRelevance":0.5,"channelConfidence":0.25,"sourceTrust":1.0,"freshness":0.0,)"
              R"("structuralDistance":0.75,"total":0.125})");
    EXPECT_EQ(json::decode<RAGScoreBreakdown>(json::encode(scores)), scores);

    const auto stored = json::decode<RAGScoreBreakdown>(json::parse(
        R"({"queryRelevance":1.5,"channelConfidence":-2,"sourceTrust":0,"freshness":0,"structuralDistance":0,"total":3})"));
    EXPECT_EQ(stored.queryRelevance, 1.5);
    EXPECT_EQ(stored.channelConfidence, -2);
    EXPECT_EQ(stored.total, 3);
    // A stored out-of-range score is written back as it is.
    EXPECT_EQ(json::encode(stored)["queryRelevance"], Json(1.5));

    // Assigning fields directly bypasses make(), so encoding has to deal with non-finite values
    // itself: JSON has no form for them. NaN is written as 0 and positive infinity as 1, unlike
    // the finite 1.5 above, which is written unchanged.
    RAGScoreBreakdown assigned = scores;
    assigned.total = std::numeric_limits<double>::quiet_NaN();
    assigned.freshness = std::numeric_limits<double>::infinity();
    const auto written = json::encode(assigned);
    EXPECT_NO_THROW(json::dump(written));
    EXPECT_EQ(written["total"], Json(0.0));
    EXPECT_EQ(written["freshness"], Json(1.0));

    EXPECT_THROW(
        json::decode<RAGScoreBreakdown>(json::parse(
            R"({"queryRelevance":1,"channelConfidence":1,"sourceTrust":1,"freshness":1,"structuralDistance":1})")),
        JsonDecodeError);
    EXPECT_THROW(
        json::decode<RAGScoreBreakdown>(json::parse(
            R"({"queryRelevance":"1","channelConfidence":1,"sourceTrust":1,"freshness":1,"structuralDistance":1,"total":1})")),
        JsonDecodeError);
}

TEST(RAGRetrievalChannel, NamesAreExact) {
    const auto channels = allCases<RAGRetrievalChannel>();
    // Must hold before front() and back() are used, which are undefined on an empty vector.
    ASSERT_EQ(channels.size(), 11u);
    EXPECT_EQ(channels.front(), RAGRetrievalChannel::fullText);
    EXPECT_EQ(channels.back(), RAGRetrievalChannel::structuralExpansion);
    EXPECT_EQ(enumFromName<RAGRetrievalChannel>("fullText"), RAGRetrievalChannel::fullText);
    // Names match by exact spelling and case, and empty text is not a name. In a list, one unknown
    // name fails the whole decode even though "gitDiffHunk" before it is valid.
    for (const char* text : {"FullText", "full_text", "fulltext", ""}) {
        EXPECT_FALSE(enumFromName<RAGRetrievalChannel>(text)) << text;
        EXPECT_THROW(json::decode<std::vector<RAGRetrievalChannel>>(Json::array({"gitDiffHunk", text})),
                     JsonDecodeError);
    }
    EXPECT_EQ(json::decode<RAGRetrievalStatus>(Json("incomplete")), RAGRetrievalStatus::incomplete);
    EXPECT_THROW(json::decode<RAGRetrievalStatus>(Json("Complete")), JsonDecodeError);
    EXPECT_EQ(json::encode(RAGRetrievalStatus::legacy), Json("legacy"));
}
