/*
 * Checks how a full piece of evidence is stored without its excerpt. Encoding leaves the text out
 * and writes a content fingerprint in its place: the one set on the item, or else a digest of the
 * excerpt. Decoding puts that fingerprint into the item, which is why a second encoding gives the
 * same JSON although the text is gone. Reading fills in defaults for most missing or null keys,
 * but a title and a source are required.
 */
#include "context/ContextEvidence.hpp"
#include "context/PromptPrivacy.hpp"

#include "KnownDigests.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

using test::abcDigest;
using test::emptyDigest;

// The smallest source object that decodes. Tests paste it into larger documents, so that a refusal
// there comes from the key being varied.
const char* sourceJson = R"({"label":"file","collectedAt":"2026-01-02T03:04:05Z","trustTier":"currentFileFact"})";

// Leaves contentFingerprint unset, so encoding has to work it out from the excerpt given here.
ContextEvidence plainItem(std::string excerpt) {
    ContextEvidence item;
    item.id = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    item.title = "README";
    item.excerpt = std::move(excerpt);
    item.source.label = "file";
    item.source.path = "README.md";
    item.source.collectedAt = *parseIso8601("2026-01-02T03:04:05Z");
    item.source.trustTier = TrustTier::currentFileFact;
    item.tokenEstimate = 12;
    return item;
}

ContextEvidence retrievedItem() {
    auto item = plainItem("let x = 1");
    item.sourceLocation = RAGSourceLocation::make("Sources/A.swift", 3, 9, "c0ffee");
    // Must be set for the round-trip test: with no fingerprint, encoding would write a computed
    // one, and the item read back would differ from the expected one in more than its excerpt.
    item.contentFingerprint = "c0ffee";
    item.retrievalChannels = {RAGRetrievalChannel::symbolDefinition, RAGRetrievalChannel::fullText};
    item.scoreBreakdown = RAGScoreBreakdown::make(0.5, 0.5, 1, 0.25, 1, 0.75);
    item.structuralDistance = 2;
    item.matchReasons = {"symbol x", "term let"};
    item.stale = true;
    item.redactionStatus = RedactionStatus::redacted;
    return item;
}

}  // namespace

TEST(ContextEvidence, WritesNoExcerptAndTheEffectiveFingerprint) {
    const auto item = plainItem("abc");
    EXPECT_EQ(
        json::dump(json::encode(item)),
        R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"README",)"
        R"("source":{"label":"file","path":"README.md","collectedAt":"2026-01-02T03:04:05Z","trustTier":"currentFileFact"},)"
        R"("tokenEstimate":12,"stale":false,"redactionStatus":"clean","contentFingerprint":")" +
            abcDigest + R"(","retrievalChannels":[],"matchReasons":[]})");
    // If the stored fingerprint were ignored on reading, the second encoding would hash the now
    // empty excerpt and give emptyDigest instead of abcDigest.
    const auto read = json::decode<ContextEvidence>(json::encode(item));
    EXPECT_EQ(read.excerpt, "");
    EXPECT_EQ(read.contentFingerprint, abcDigest);
    EXPECT_EQ(json::encode(read), json::encode(item));
    EXPECT_EQ(item.contentFingerprint, std::nullopt);  // computing it leaves the item alone

    // White space alone counts as empty, so both excerpts give the digest of empty input.
    for (const char* blank : {"", "  \n\t"}) {
        EXPECT_EQ(json::encode(plainItem(blank))["contentFingerprint"], Json(emptyDigest));
    }
    // A fingerprint set on the item is written without being compared with the excerpt, so whoever
    // changes the excerpt must also reset or update it.
    auto mismatched = plainItem("abc");
    mismatched.contentFingerprint = "not-the-excerpt";
    EXPECT_EQ(json::encode(mismatched)["contentFingerprint"], Json("not-the-excerpt"));
}

TEST(ContextEvidence, RoundTripsRetrievalData) {
    const auto item = retrievedItem();
    const auto written = json::encode(item);
    EXPECT_FALSE(written.contains("excerpt"));
    const auto read = json::decode<ContextEvidence>(written);
    // The excerpt is the only loss in a round trip, so the expected item is the original with that
    // field cleared. The next check shows that the loss is real.
    auto expected = item;
    expected.excerpt.clear();
    EXPECT_EQ(read, expected);
    EXPECT_NE(read, item);

    auto alreadyEmpty = expected;
    EXPECT_EQ(json::decode<ContextEvidence>(json::encode(alreadyEmpty)), alreadyEmpty);
}

TEST(ContextEvidence, ReadsDefaultsForMissingKeys) {
    const auto document = json::parse(std::string(R"({"title":"T","source":)") + sourceJson + "}");
    // A document without an id gets a new random one on each read, so decoding the same text twice
    // gives two items that do not compare equal.
    const auto first = json::decode<ContextEvidence>(document);
    const auto second = json::decode<ContextEvidence>(document);
    EXPECT_NE(first.id, second.id);
    EXPECT_FALSE(first.id.isNil());
    EXPECT_EQ(first.title, "T");
    EXPECT_EQ(first.excerpt, "");
    EXPECT_EQ(first.tokenEstimate, 0);
    EXPECT_FALSE(first.stale);
    EXPECT_EQ(first.redactionStatus, RedactionStatus::clean);
    EXPECT_FALSE(first.sourceLocation);
    EXPECT_FALSE(first.contentFingerprint);
    EXPECT_TRUE(first.retrievalChannels.empty());
    EXPECT_FALSE(first.scoreBreakdown);
    EXPECT_FALSE(first.structuralDistance);
    EXPECT_TRUE(first.matchReasons.empty());
    // After such a read the fingerprint is unset and the excerpt empty, so a first encoding adds
    // the digest of empty input to a record that had none.
    EXPECT_EQ(json::encode(first)["contentFingerprint"], Json(emptyDigest));

    // For these keys null means the same as absent, including id, which is then generated.
    const auto nulls = json::decode<ContextEvidence>(
        json::parse(std::string(R"({"id":null,"title":"T","tokenEstimate":null,"stale":null,"redactionStatus":null,)"
                                R"("retrievalChannels":null,"matchReasons":null,"scoreBreakdown":null,"source":)") +
                    sourceJson + "}"));
    EXPECT_EQ(nulls.redactionStatus, RedactionStatus::clean);
    EXPECT_EQ(nulls.tokenEstimate, 0);
}

TEST(ContextEvidence, KeepsTheExcerptOfOlderStoredForms) {
    // An excerpt in the input is still read, but the next encoding drops it and keeps only its
    // digest. Reading and saving such a record therefore removes the text for good.
    const auto read = json::decode<ContextEvidence>(
        json::parse(std::string(R"({"title":"T","excerpt":"abc","source":)") + sourceJson + "}"));
    EXPECT_EQ(read.excerpt, "abc");
    const auto rewritten = json::encode(read);
    EXPECT_FALSE(rewritten.contains("excerpt"));
    EXPECT_EQ(rewritten["contentFingerprint"], Json(abcDigest));
}

TEST(ContextEvidence, RefusesBrokenItems) {
    // The copy is needed to build the strings below: two string literals cannot be joined with +,
    // so one operand has to be a std::string.
    const std::string source = sourceJson;
    // Defaults cover absent or null keys, not wrong values. A null title or source is refused, one
    // unknown channel rejects the whole list, and numbers are not converted: "12", 0 for a flag
    // and 1.5 for a distance all throw. Errors inside the nested source and location reach the
    // caller as the same exception type.
    const std::string invalid[] = {
        R"({"source":)" + source + "}",
        R"({"title":null,"source":)" + source + "}",
        R"({"title":"T"})",
        R"({"title":"T","source":null})",
        R"({"title":"T","source":{"label":"x","collectedAt":"2026-01-02T03:04:05Z","trustTier":"memory"}})",
        R"({"title":"T","redactionStatus":"secret","source":)" + source + "}",
        R"({"title":"T","retrievalChannels":["fullText","everything"],"source":)" + source + "}",
        R"({"title":"T","retrievalChannels":"fullText","source":)" + source + "}",
        R"({"title":"T","tokenEstimate":"12","source":)" + source + "}",
        R"({"title":"T","stale":0,"source":)" + source + "}",
        R"({"title":"T","id":"not-a-uuid","source":)" + source + "}",
        R"({"title":"T","excerpt":5,"source":)" + source + "}",
        R"({"title":"T","sourceLocation":{"relativePath":"a"},"source":)" + source + "}",
        R"({"title":"T","matchReasons":[1],"source":)" + source + "}",
        R"({"title":"T","structuralDistance":1.5,"source":)" + source + "}",
        R"("T")",
    };
    for (const auto& text : invalid) {
        EXPECT_THROW(json::decode<ContextEvidence>(json::parse(text)), JsonDecodeError) << text;
    }
}
