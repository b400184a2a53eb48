/*
 * Checks the reduced record kept for a piece of evidence: where it came from, two fingerprints,
 * and whether and why it was selected, without title or excerpt. The make function cleans up raw
 * values by shortening the location and reason, sorting the channels and lifting negative token
 * counts to 0. The fromEvidence function picks the location, computes the fingerprints and
 * overrules the caller for blocked evidence. JSON decoding skips that clean-up and keeps stored
 * values. The last test covers the smaller memory record copied from such a reference.
 */
#include "context/ContextEvidenceReference.hpp"
#include "context/MemoryReference.hpp"

#include "KnownDigests.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvarine;

namespace {

using test::abcDigest;
using test::emptyDigest;

const Date collected = *parseIso8601("2026-05-06T07:08:09Z");

// Base item for the tests below. Its excerpt "abc" hashes to abcDigest, and the path, source
// location and content fingerprint stay unset, so a test that needs one of them sets it on its own
// copy.
ContextEvidence item() {
    ContextEvidence evidence;
    evidence.id = *Uuid::parse("00000000-0000-4000-8000-0000000000AB");
    evidence.title = "t";
    evidence.excerpt = "abc";
    evidence.source.label = "file";
    evidence.source.collectedAt = collected;
    evidence.source.trustTier = TrustTier::governedDocumentation;
    evidence.tokenEstimate = 7;
    return evidence;
}

// Runs one raw location through make with neutral values for the other arguments, so that a
// difference in the result can come only from the location rule.
std::optional<std::string> locationOf(std::optional<std::string> raw) {
    return ContextEvidenceReference::make(Uuid(), TrustTier::currentFileFact, std::move(raw), "", "", Date(),
                                          ContextSelectionDisposition::selected, "", {}, 0)
        .relativeLocation;
}

}  // namespace

TEST(ContextEvidenceReference, LocationRuleNeverRevealsAbsolutePaths) {
    struct Case {
        std::optional<std::string> raw;
        std::optional<std::string> expected;
    };
    // Backslashes become slashes first. If the result then starts with a slash or has ".." as a
    // whole component, only the last component is kept: "docs/../../etc/passwd" becomes "passwd",
    // and a trailing slash is ignored, so "folder/" gives "folder". Names that merely contain
    // dots, such as "..." or "..b", do not count as "..". Other locations keep their directories
    // and are cut to 500 characters.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"Sources/App/main.swift", "Sources/App/main.swift"},
        {"Sources\\App\\main.swift", "Sources/App/main.swift"},
        {"/Users/me/project/secret.txt", "secret.txt"},
        {"/Users/me/project/folder/", "folder"},
        {"\\\\server\\share\\notes.md", "notes.md"},
        {"docs/../../etc/passwd", "passwd"},
        {"..\\outside.txt", "outside.txt"},
        {"C:\\Users\\me\\file.txt", "C:/Users/me/file.txt"},
        {"a/.../b", "a/.../b"},
        {"a/./b", "a/./b"},
        {"a/..b/c", "a/..b/c"},
        {std::string(600, 'p'), std::string(500, 'p')},
    };
    for (const auto& c : cases) EXPECT_EQ(locationOf(c.raw), c.expected) << c.raw.value_or("<none>");
    // Absolute paths are not cut; relative ones are cut by characters, not bytes.
    EXPECT_EQ(locationOf("/" + std::string(600, 'q')), std::string(600, 'q'));
    // Each of the 501 characters takes three bytes in UTF-8, 1503 in all. Keeping 500 characters
    // leaves 1500 bytes; a cut at 500 bytes would split a character, since 500 is not a multiple
    // of three.
    std::string wide;
    for (int i = 0; i < 501; ++i) wide += "\xE6\x96\x87";
    EXPECT_EQ(locationOf(wide), wide.substr(0, 1500));
}

TEST(ContextEvidenceReference, NormalisesReasonChannelsAndTokens) {
    // One call covers four clean-up rules: the reason is cut from 100 to 80 characters, the
    // repeated channel is dropped, the channels are sorted by name, and -5 tokens become 0. The
    // exclusion passed in is kept.
    const auto reference = ContextEvidenceReference::make(
        Uuid(), TrustTier::localMemory, std::nullopt, "s", "c", collected, ContextSelectionDisposition::excludedBudget,
        std::string(100, 'r'),
        {RAGRetrievalChannel::testMapping, RAGRetrievalChannel::fullText, RAGRetrievalChannel::testMapping}, -5);
    EXPECT_EQ(reference.reasonCode, std::string(80, 'r'));
    EXPECT_EQ(reference.retrievalChannels,
              (std::vector{RAGRetrievalChannel::fullText, RAGRetrievalChannel::testMapping}));
    EXPECT_EQ(reference.tokenEstimate, 0);
    EXPECT_EQ(reference.disposition, ContextSelectionDisposition::excludedBudget);

    // All eleven channels in reverse declaration order come out by raw value.
    auto channels = allCases<RAGRetrievalChannel>();
    // Sorting by name makes the stored order independent of how the enum is arranged and of the
    // order in which channels were found.
    std::reverse(channels.begin(), channels.end());
    const auto sorted = ContextEvidenceReference::make(Uuid(), TrustTier::localMemory, std::nullopt, "", "", Date(),
                                                       ContextSelectionDisposition::selected, "", channels, 1);
    std::vector<std::string> names;
    for (auto channel : sorted.retrievalChannels) names.push_back(enumString(channel));
    EXPECT_EQ(names,
              (std::vector<std::string>{"approvedKnowledge", "fullText", "gitDiffHunk", "governance",
                                        "historicalDecision", "importRelation", "localMemory", "structuralExpansion",
                                        "symbolDefinition", "symbolReference", "testMapping"}));
}

TEST(ContextEvidenceReference, DerivesFromEvidence) {
    auto evidence = item();
    evidence.source.path = "/Users/me/project/README.md";
    evidence.retrievalChannels = {RAGRetrievalChannel::governance, RAGRetrievalChannel::fullText};
    // The reference takes over the id, trust tier, collection time and token estimate. The
    // absolute path shrinks to its file name before anything is hashed, and the content
    // fingerprint comes from the excerpt because the evidence carries none of its own.
    const auto reference =
        ContextEvidenceReference::fromEvidence(evidence, ContextSelectionDisposition::selected, "ranked");
    EXPECT_EQ(reference.id, evidence.id);
    EXPECT_EQ(reference.sourceType, TrustTier::governedDocumentation);
    EXPECT_EQ(reference.relativeLocation, "README.md");
    // sha256("file\nREADME.md"): the file name, never the absolute path, enters the fingerprint.
    EXPECT_EQ(reference.sourceFingerprint, "dde9497a3c5775d6d39356d97928b97d7b3aeaef3383e8073599ca864e33e34c");
    EXPECT_EQ(reference.contentFingerprint, abcDigest);
    EXPECT_EQ(reference.updatedAt, collected);
    EXPECT_EQ(reference.disposition, ContextSelectionDisposition::selected);
    EXPECT_EQ(reference.reasonCode, "ranked");
    EXPECT_EQ(reference.retrievalChannels,
              (std::vector{RAGRetrievalChannel::fullText, RAGRetrievalChannel::governance}));
    EXPECT_EQ(reference.tokenEstimate, 7);

    // No location at all: the label and "unavailable".
    const auto bare = ContextEvidenceReference::fromEvidence(item(), ContextSelectionDisposition::selected, "ranked");
    EXPECT_FALSE(bare.relativeLocation);
    EXPECT_EQ(bare.sourceFingerprint, "af62145a9ccb672a7234ab4b4c7e540c81c3b4dc29d840a6177b4edf899ab2e2");

    // A source location wins over the path, even with an empty relative path.
    auto located = item();
    // An empty relative path in the source location does not fall back to source.path. The
    // reference simply has no location, and "other.md" does not show up in it.
    located.source.path = "/abs/other.md";
    located.sourceLocation = RAGSourceLocation::make("", 1, 2, "ffff");
    const auto emptyPath = ContextEvidenceReference::fromEvidence(located, ContextSelectionDisposition::selected, "r");
    EXPECT_FALSE(emptyPath.relativeLocation);
    EXPECT_EQ(emptyPath.sourceFingerprint, "3b9c358f36f0a31b6ad3e14f309c7cf198ac9246e8316f9ce543d5b19ac02b80");

    located.source.label = "retrieval";
    located.sourceLocation->relativePath = "Sources/A.swift";
    // A fingerprint already on the evidence is passed on as it stands, although the excerpt is
    // still "abc" and would hash to abcDigest.
    located.contentFingerprint = "0123";
    const auto withLocation =
        ContextEvidenceReference::fromEvidence(located, ContextSelectionDisposition::selected, "r");
    EXPECT_EQ(withLocation.relativeLocation, "Sources/A.swift");
    EXPECT_EQ(withLocation.sourceFingerprint, "c2702dbd2f81e82f36cfcc70c1269a40e56cd97f23aa1487f10d2d24c01a7613");
    EXPECT_EQ(withLocation.contentFingerprint, "0123");

    // An empty excerpt does not leave the content fingerprint blank: it gets the digest of empty
    // input.
    auto empty = item();
    empty.excerpt = "";
    EXPECT_EQ(
        ContextEvidenceReference::fromEvidence(empty, ContextSelectionDisposition::selected, "r").contentFingerprint,
        emptyDigest);
}

TEST(ContextEvidenceReference, BlockedEvidenceIsAlwaysExcluded) {
    for (auto status : allCases<RedactionStatus>()) {
        auto evidence = item();
        // Blocked evidence loses both arguments: selected becomes excludedSensitive and the reason
        // is replaced by a fixed code. Callers may therefore pass selected for a whole list
        // without filtering it first. For the other statuses the arguments stand, with the
        // 90-character reason cut to 80.
        evidence.redactionStatus = status;
        const auto reference = ContextEvidenceReference::fromEvidence(evidence, ContextSelectionDisposition::selected,
                                                                      std::string(90, 'x'));
        if (status == RedactionStatus::blocked) {
            EXPECT_EQ(reference.disposition, ContextSelectionDisposition::excludedSensitive);
            EXPECT_EQ(reference.reasonCode, "sensitive-content");
        } else {
            EXPECT_EQ(reference.disposition, ContextSelectionDisposition::selected);
            EXPECT_EQ(reference.reasonCode, std::string(80, 'x'));
        }
    }
}

TEST(ContextEvidenceReference, JsonKeepsStoredValues) {
    auto evidence = item();
    evidence.sourceLocation = RAGSourceLocation::make("a.md", 1, 1, "beef");
    const auto reference =
        ContextEvidenceReference::fromEvidence(evidence, ContextSelectionDisposition::selected, "ranked");
    // An empty channel list is written as [], because retrievalChannels is a required key when the
    // reference is read back.
    const auto written = json::encode(reference);
    EXPECT_EQ(json::dump(written),
              R"({"id":"00000000-0000-4000-8000-0000000000AB","sourceType":"governedDocumentation",)"
              R"("relativeLocation":"a.md","sourceFingerprint":")" +
                  reference.sourceFingerprint + R"(","contentFingerprint":")" + abcDigest +
                  R"(","updatedAt":"2026-05-06T07:08:09Z","disposition":"selected",)"
                  R"("reasonCode":"ranked","retrievalChannels":[],"tokenEstimate":7})");
    EXPECT_EQ(json::decode<ContextEvidenceReference>(written), reference);

    // These values would not pass through make unchanged: it would cut the reason to 80
    // characters, reduce the channels to two and raise -3 to 0. Decoding keeps 120, three and -3,
    // so that a record reads back exactly as it was stored.
    auto stored = written;
    stored.erase("relativeLocation");
    stored["reasonCode"] = std::string(120, 'z');
    stored["retrievalChannels"] = Json::array({"testMapping", "fullText", "testMapping"});
    stored["tokenEstimate"] = -3;
    const auto read = json::decode<ContextEvidenceReference>(stored);
    EXPECT_FALSE(read.relativeLocation);
    EXPECT_EQ(read.reasonCode.size(), 120u);
    EXPECT_EQ(read.retrievalChannels.size(), 3u);
    EXPECT_EQ(read.tokenEstimate, -3);

    for (const auto& [key, value] : written.items()) {
        // The location is the one optional key; removing it is covered by the stored record above.
        if (key == "relativeLocation") continue;
        auto missing = written;
        missing.erase(key);
        EXPECT_THROW(json::decode<ContextEvidenceReference>(missing), JsonDecodeError) << key;
    }
    auto unknown = written;
    unknown["disposition"] = "excluded";
    EXPECT_THROW(json::decode<ContextEvidenceReference>(unknown), JsonDecodeError);
    // An explicit null location reads the same as a missing one, although encoding leaves the key
    // out instead of writing null.
    auto nulled = written;
    nulled["relativeLocation"] = nullptr;
    EXPECT_FALSE(json::decode<ContextEvidenceReference>(nulled).relativeLocation);
}

TEST(MemoryReference, CopiesFromAnyReference) {
    // The copy succeeds for each disposition, excluded ones included, and for a tier other than
    // localMemory. It does no filtering, so choosing which references count as memory is left to
    // its caller, as ContextManifest does.
    for (auto disposition : allCases<ContextSelectionDisposition>()) {
        const auto reference = ContextEvidenceReference::make(*Uuid::parse("00000000-0000-4000-8000-0000000000CD"),
                                                              TrustTier::approvedKnowledge, "x", "s", "c", collected,
                                                              disposition, "r", {}, 9);
        const auto memory = MemoryReference::fromReference(reference);
        // The last two values are fixed by the conversion and not taken from the reference:
        // advisoryOnly is true and eligibleForGate is false.
        EXPECT_EQ(memory, (MemoryReference{reference.id, "s", "c", collected, 9, true, false}));
    }
    const auto memory =
        MemoryReference{*Uuid::parse("00000000-0000-4000-8000-0000000000CD"), "s", "c", collected, 9, true, false};
    const auto written = json::encode(memory);
    EXPECT_EQ(json::dump(written),
              R"({"id":"00000000-0000-4000-8000-0000000000CD","sourceFingerprint":"s","contentFingerprint":"c",)"
              R"("updatedAt":"2026-05-06T07:08:09Z","tokenEstimate":9,"advisoryOnly":true,"eligibleForGate":false})");
    EXPECT_EQ(json::decode<MemoryReference>(written), memory);
    // The two flags are required as well; a record that lacks them is refused instead of being
    // given the fixed values.
    for (const auto& [key, value] : written.items()) {
        auto missing = written;
        missing.erase(key);
        EXPECT_THROW(json::decode<MemoryReference>(missing), JsonDecodeError) << key;
    }
}
