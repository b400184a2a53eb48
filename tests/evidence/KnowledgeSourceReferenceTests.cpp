/*
 * Checks how namespaces and source references are made, and how both are stored. A project folder
 * becomes a key by tidying its path and hashing it; an evidence item becomes a reference whose
 * location is reduced to a relative one while its fingerprint still covers the location as found.
 * Making a reference normalises its location and channels, whereas decoding takes stored values as
 * they stand, so the two paths are tested apart.
 */
#include "evidence/KnowledgeNamespace.hpp"
#include "evidence/KnowledgeSourceReference.hpp"

#include "KnowledgeFixtures.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// SHA-256 of "/work/app", computed with sha256sum.
const std::string workAppDigest = "70467eff2e0a236497f0693901c782c674520c598f57e72b22e636e00311bd81";

}  // namespace

TEST(KnowledgeNamespace, EverySpellingOfOneFolderGivesOneProjectKey) {
    // The key is the SHA-256 of the tidied path. A trailing slash, ".", ".." and doubled slashes
    // are resolved before hashing, so "/work/x/../app" is hashed as "/work/app". Without that, one
    // folder opened under two spellings would have two separate sets of knowledge.
    const auto expected = KnowledgeNamespace::project(workAppDigest);
    for (const char* root : {"/work/app", "/work/app/", "/work/x/../app", "/work/./app", "//work//app"}) {
        EXPECT_EQ(KnowledgeNamespace::forProjectRoot(root), expected) << root;
    }
    EXPECT_EQ(expected.id(), "project:" + workAppDigest);
    EXPECT_NE(KnowledgeNamespace::forProjectRoot("/work/app2"), expected);
    EXPECT_FALSE(expected.isReadOnly());
    EXPECT_TRUE(KnowledgeNamespace::sharedGovernance().isReadOnly());
    EXPECT_EQ(KnowledgeNamespace::sharedGovernance().id(), "shared-governance");
    // A project with an empty key is still a project: the two kinds are told apart by case, not by
    // whether there is a key.
    EXPECT_NE(KnowledgeNamespace::project(""), KnowledgeNamespace::sharedGovernance());
}

TEST(KnowledgeNamespace, JsonFormNamesTheCaseWithItsPositionalPayload) {
    const auto project = KnowledgeNamespace::project("k1");
    EXPECT_EQ(json::dump(json::encode(project)), R"({"project":{"_0":"k1"}})");
    EXPECT_EQ(json::dump(json::encode(KnowledgeNamespace::sharedGovernance())), R"({"sharedGovernance":{}})");
    EXPECT_EQ(json::decode<KnowledgeNamespace>(json::encode(project)), project);
    // A key that names no case is ignored when it stands beside one that does.
    EXPECT_EQ(json::decode<KnowledgeNamespace>(json::parse(R"({"sharedGovernance":{},"comment":1})")),
              KnowledgeNamespace::sharedGovernance());
}

TEST(KnowledgeNamespace, DecodingWantsExactlyOneCase) {
    const struct {
        const char* document;
        // The whole message is compared. An error inside the document starts with the path to the
        // value, as in "project._0: missing key", while one about the document itself has no path.
        // Only known cases are counted, so {"other":{}} counts as none and fails just as {} does.
        const char* error;
    } cases[] = {
        {R"({})", "Invalid number of keys found, expected one."},
        {R"({"other":{}})", "Invalid number of keys found, expected one."},
        {R"({"project":{"_0":"k"},"sharedGovernance":{}})", "Invalid number of keys found, expected one."},
        {R"({"project":{}})", "project._0: missing key"},
        {R"({"project":{"_0":7}})", "project._0: expected a string"},
        {R"({"sharedGovernance":true})", "sharedGovernance: expected an object"},
        {R"(["project"])", "expected an object"},
    };
    for (const auto& test : cases) {
        try {
            json::decode<KnowledgeNamespace>(json::parse(test.document));
            ADD_FAILURE() << test.document;
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(std::string(error.what()), test.error) << test.document;
        }
    }
}

TEST(KnowledgeSourceReference, LocationsAreMadeRelativeAndSafe) {
    // Longer than the 500 characters a relative location may keep.
    const std::string long600(600, 'a');
    const struct {
        // Backslashes become slashes first. A path that is absolute or has a ".." component is
        // then reduced to its last component, so "notes/../private/plan.txt" keeps "plan.txt"; a
        // trailing slash is skipped in finding it. Any other path stays as it is, doubled slashes
        // included. "..hidden" merely begins with dots and is an ordinary name.
        std::optional<std::string> given;
        // Empty means that no location is stored, which is the result both for empty input and for
        // a path that ends without a usable name.
        std::optional<std::string> kept;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"docs\\notes\\plan.txt", "docs/notes/plan.txt"},
        {"/home/x/project/docs/plan.txt", "plan.txt"},
        {"notes/../private/plan.txt", "plan.txt"},
        {"C:\\Users\\x\\..\\plan.txt", "plan.txt"},
        {"/home/x/project/docs/", "docs"},
        {"docs//plan.md", "docs//plan.md"},
        {"docs/..hidden/plan.md", "docs/..hidden/plan.md"},
        {long600, std::string(500, 'a')},
        // A climb or the root alone leaves no name to keep.
        {"/", std::nullopt},
        {"..", std::nullopt},
        {"docs/..", std::nullopt},
        {"/..", std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(KnowledgeSourceReference::normalizedLocation(test.given), test.kept) << test.given.value_or("<none>");
    }
    // The cut counts user-perceived characters, never splitting one.
    std::string accented;
    // Each character takes three bytes, so keeping 500 of the 501 leaves 1500 bytes. A cut that
    // counted bytes or code points would come out shorter and fail.
    for (int i = 0; i < 501; ++i) accented += "e\xCC\x81";
    EXPECT_EQ(KnowledgeSourceReference::normalizedLocation(accented), accented.substr(0, 500 * 3));
    // An absolute path keeps its last component whole, however long.
    EXPECT_EQ(KnowledgeSourceReference::normalizedLocation("/x/" + long600), long600);
}

TEST(KnowledgeSourceReference, TheInitializerNormalisesOnlyLocationAndChannels) {
    using enum RAGRetrievalChannel;
    const auto made = KnowledgeSourceReference::make(
        {.id = uuid("11111111-1111-4111-8111-111111111111"),
         .knowledgeNamespace = KnowledgeNamespace::project("k"),
         .sourceType = TrustTier::localMemory,
         .relativeLocation = "a\\b.md",
         .sourceFingerprint = "  s  ",
         .contentFingerprint = "c",
         .updatedAt = knowledgeTime,
         .isValid = true,
         .explicitCrossProjectReference = false,
         .retrievalChannels = {testMapping, governance, fullText, governance, approvedKnowledge}});
    EXPECT_EQ(made.relativeLocation, "a/b.md");
    // Fingerprints are opaque text: the surrounding spaces must survive.
    EXPECT_EQ(made.sourceFingerprint, "  s  ");
    EXPECT_EQ(made.explicitCrossProjectReference, std::optional<bool>(false));
    // Five channels go in and four come out, without the repeated one and in a fixed order, so
    // references that found the same channels in a different order compare equal.
    EXPECT_EQ(made.retrievalChannels, (std::vector{approvedKnowledge, fullText, governance, testMapping}));
    // The flag is always present once made.
    EXPECT_EQ(KnowledgeSourceReference::make({.relativeLocation = ""}),
              (KnowledgeSourceReference{.relativeLocation = std::nullopt, .explicitCrossProjectReference = false}));
    EXPECT_EQ(KnowledgeSourceReference::normalizedChannels({governance, fullText, governance}),
              (std::vector{fullText, governance}));
}

TEST(KnowledgeSourceReference, FromEvidenceTakesTheItemsIdentityLocationAndFingerprints) {
    auto item = evidenceItem();
    const auto space = KnowledgeNamespace::project("k");

    // No location at all: the label and "unavailable" (sha256sum of "retrieval\nunavailable").
    auto plain = KnowledgeSourceReference::fromEvidence(item, space);
    EXPECT_EQ(plain.id, item.id);
    EXPECT_EQ(plain.knowledgeNamespace, space);
    EXPECT_EQ(plain.sourceType, TrustTier::currentFileFact);
    EXPECT_EQ(plain.relativeLocation, std::nullopt);
    EXPECT_EQ(plain.sourceFingerprint, "ab7034695772d614ba093681ee5d6c5510cb046134c24c1e073ab29ea41486d2");
    // The item brings no content fingerprint of its own, so this is the SHA-256 of its excerpt,
    // "abc".
    EXPECT_EQ(plain.contentFingerprint, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(plain.updatedAt, knowledgeTime);
    // Evidence is not marked as an explicit cross-project citation, so in another project's
    // snapshot the reference stays out of scope until the flag is set to true.
    EXPECT_EQ(plain.explicitCrossProjectReference, std::optional<bool>(false));

    // A source path gives its last component; a source location wins over it and is fingerprinted as
    // found (sha256sum of "retrieval\nSources/A.swift").
    item.source.path = "/home/dev/app/Sources/A.swift";
    EXPECT_EQ(KnowledgeSourceReference::fromEvidence(item, space).relativeLocation, "A.swift");
    item.sourceLocation = RAGSourceLocation::make("Sources/A.swift", 1, 9, "f");
    // A fingerprint that the item brings is taken over unchanged, and the excerpt is no longer
    // hashed.
    item.contentFingerprint = "given";
    item.retrievalChannels = {RAGRetrievalChannel::governance, RAGRetrievalChannel::fullText,
                              RAGRetrievalChannel::governance};
    const auto located = KnowledgeSourceReference::fromEvidence(item, space);
    EXPECT_EQ(located.relativeLocation, "Sources/A.swift");
    EXPECT_EQ(located.sourceFingerprint, "c2702dbd2f81e82f36cfcc70c1269a40e56cd97f23aa1487f10d2d24c01a7613");
    EXPECT_EQ(located.contentFingerprint, "given");
    // The channels go through the same clean-up as in make: three given, two left.
    EXPECT_EQ(located.retrievalChannels, (std::vector{RAGRetrievalChannel::fullText, RAGRetrievalChannel::governance}));

    // The fingerprint is of the location as found; only the stored location is normalised.
    item.sourceLocation->relativePath = "../outside/secret.md";
    const auto climbing = KnowledgeSourceReference::fromEvidence(item, space);
    EXPECT_EQ(climbing.relativeLocation, "secret.md");
    // The second item lies at "secret.md" to begin with, so both references store the same
    // location. The differing fingerprints are what still tells the two files apart.
    EXPECT_NE(climbing.sourceFingerprint, KnowledgeSourceReference::fromEvidence(
                                              [&] {
                                                  auto other = item;
                                                  other.sourceLocation->relativePath = "secret.md";
                                                  return other;
                                              }(),
                                              space)
                                              .sourceFingerprint);
}

TEST(KnowledgeSourceReference, StaleOrBlockedEvidenceCannotBackKnowledge) {
    const struct {
        bool stale;
        RedactionStatus status;
        // Staleness or a block is each enough to make the reference invalid, while redaction alone
        // is not. The result matters later: a snapshot leaves out an invalid source even when it
        // is cited explicitly.
        bool valid;
    } cases[] = {
        {false, RedactionStatus::clean, true},    {false, RedactionStatus::redacted, true},
        {false, RedactionStatus::blocked, false}, {true, RedactionStatus::clean, false},
        {true, RedactionStatus::blocked, false},
    };
    for (const auto& test : cases) {
        auto item = evidenceItem();
        item.stale = test.stale;
        item.redactionStatus = test.status;
        EXPECT_EQ(KnowledgeSourceReference::fromEvidence(item, KnowledgeNamespace::project("k")).isValid, test.valid)
            << test.stale << enumName(test.status);
    }
}

TEST(KnowledgeSourceReference, JsonFormKeepsOptionalKeysOutWhenAbsent) {
    // The fixture fills in a location and the flag, so the first dump shows the full set of keys.
    // The member knowledgeNamespace is stored under "namespace".
    auto reference = source("11111111-1111-4111-8111-111111111111", KnowledgeNamespace::project("k"));
    reference.retrievalChannels = {RAGRetrievalChannel::fullText};
    EXPECT_EQ(json::dump(json::encode(reference)),
              R"({"id":"11111111-1111-4111-8111-111111111111","namespace":{"project":{"_0":"k"}},)"
              R"("sourceType":"currentFileFact","relativeLocation":"docs/plan.md","sourceFingerprint":"s",)"
              R"("contentFingerprint":"c","updatedAt":"2026-04-02T08:00:00Z","isValid":true,)"
              R"("explicitCrossProjectReference":false,"retrievalChannels":["fullText"]})");
    EXPECT_EQ(json::decode<KnowledgeSourceReference>(json::encode(reference)), reference);

    reference.relativeLocation.reset();
    reference.explicitCrossProjectReference.reset();
    // An absent value is left out altogether rather than written as null.
    const auto sparse = json::encode(reference);
    EXPECT_FALSE(sparse.contains("relativeLocation"));
    EXPECT_FALSE(sparse.contains("explicitCrossProjectReference"));
    // The flag must come back absent and not as false, since the two are different values even
    // though a snapshot treats them alike.
    EXPECT_EQ(json::decode<KnowledgeSourceReference>(sparse), reference);

    // Stored values are read as stored, channels and location not normalised again.
    auto stored = json::encode(reference);
    stored["retrievalChannels"] = Json::array({"governance", "fullText", "governance"});
    stored["relativeLocation"] = "/abs/path.md";
    const auto read = json::decode<KnowledgeSourceReference>(stored);
    // The repeated channel is still there. Only make and fromEvidence clean the list, so decoding
    // and encoding again does not alter a stored record.
    EXPECT_EQ(read.retrievalChannels.size(), 3u);
    EXPECT_EQ(read.relativeLocation, "/abs/path.md");

    // The reference being encoded has neither optional value, and the list of required keys leaves
    // both of them out.
    expectEachKeyRequired<KnowledgeSourceReference>(
        json::encode(reference), {"id", "namespace", "sourceType", "sourceFingerprint", "contentFingerprint",
                                  "updatedAt", "isValid", "retrievalChannels"});
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{{"sourceType", "webPage"},
                                                                              {"retrievalChannels", {"vector"}},
                                                                              {"namespace", Json::object()},
                                                                              {"updatedAt", "yesterday"}}) {
        // Encodes the reference anew for each row, so that only one key is wrong at a time.
        auto bad = json::encode(reference);
        bad[key] = value;
        EXPECT_THROW(json::decode<KnowledgeSourceReference>(bad), JsonDecodeError) << key;
    }
}
