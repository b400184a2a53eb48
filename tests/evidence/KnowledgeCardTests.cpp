/*
 * Follows a knowledge card from promotion to its uses. `KnowledgeCard::make` checks the namespace,
 * redacts and trims the text, enforces the length limit, and fingerprints the body it stores; the
 * resulting card can become evidence, JSON or an export reference. The rules belong to `make`
 * alone: tests that need a card it would refuse or alter set the fields afterwards, and decoding
 * takes such cards as they are.
 */
#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgePromotionError.hpp"

#include "KnowledgeFixtures.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

const SecretRedactor redactor;
// A made-up key that the redactor recognises both alone and after "api_key=" or "token=".
const std::string secret = "sk-CANARYabcdefghijklmnopqrstuvwxyz0123";

// Returns arguments that `make` accepts when given a good body, so a test changes only what it is
// about. The two times differ by an hour, so a mix-up between them would show.
KnowledgeCard::Arguments promotion(std::string body, KnowledgeNamespace space = KnowledgeNamespace::project("k")) {
    return {.id = uuid("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"),
            .knowledgeNamespace = std::move(space),
            .kind = KnowledgeCardKind::decision,
            .subject = "Release policy",
            .title = "Releases wait for CI",
            .approvedBody = std::move(body),
            .sourceReferenceIDs = {},
            .state = KnowledgeCardState::approved,
            .createdAt = knowledgeTime,
            .updatedAt = knowledgeTime + std::chrono::hours{1}};
}

// The count is of pieces, not bytes. "e\xCC\x81" is an e with a combining accent: three bytes and
// two code points, but one character to the reader.
std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace

TEST(KnowledgeCard, PromotionRefusesWithTheFirstFailingRule) {
    using Error = KnowledgePromotionError;
    // The first row breaks two rules at once and expects the namespace error, which fixes the
    // order of the checks. The blank body includes U+3000, a wide space outside ASCII, so trimming
    // has to know Unicode whitespace.
    const struct {
        const char* name;
        KnowledgeCard::Arguments arguments;
        Error expected;
        const char* message;
    } cases[] = {
        {"shared governance before the body", promotion(" \n ", KnowledgeNamespace::sharedGovernance()),
         Error::readOnlyNamespace(), "Shared governance knowledge is read-only."},
        {"shared governance with a good body", promotion("fine", KnowledgeNamespace::sharedGovernance()),
         Error::readOnlyNamespace(), "Shared governance knowledge is read-only."},
        {"blank body", promotion(" \n\t\u3000 "), Error::emptyBody(),
         "Knowledge card content is empty after redaction."},
        {"2001 characters", promotion(std::string(2001, 'x')), Error::bodyTooLong(2000),
         "Knowledge cards are limited to 2000 characters."},
        {"2001 clusters of two scalars", promotion(repeated("e\xCC\x81", 2001)), Error::bodyTooLong(2000),
         "Knowledge cards are limited to 2000 characters."},
    };
    for (const auto& test : cases) {
        try {
            KnowledgeCard::make(test.arguments, redactor);
            // Reached only when `make` returns normally. Without this line a promotion that was
            // wrongly accepted would pass unnoticed.
            ADD_FAILURE() << test.name;
        } catch (const KnowledgePromotionError& error) {
            EXPECT_EQ(error, test.expected) << test.name;
            EXPECT_EQ(std::string(error.what()), test.message) << test.name;
        }
    }
    EXPECT_EQ(Error::bodyTooLong(2000), Error::bodyTooLong(2000));
    // The limit is part of an error's identity, so two errors of the same kind with different
    // limits are not equal.
    EXPECT_NE(Error::bodyTooLong(2000), Error::bodyTooLong(1999));
    EXPECT_NE(Error::emptyBody(), Error::readOnlyNamespace());
}

TEST(KnowledgeCard, TheLengthIsCountedInUserPerceivedCharactersAfterTrimming) {
    // All three bodies are exactly at the limit. The last repeats a family emoji of three symbols
    // and two joiners, 18 bytes each, so 2000 characters take 36000 bytes and a limit on bytes or
    // code points would refuse it.
    for (const auto& body :
         {std::string(2000, 'x'), repeated("e\xCC\x81", 2000),
          repeated("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 2000)}) {
        // The padding adds 8 characters. Counted before trimming, the body would be 2008 long and
        // be refused.
        const auto card = KnowledgeCard::make(promotion("\n\n  " + body + "  \n\n"), redactor);
        EXPECT_EQ(card.body, body);
        EXPECT_EQ(graphemeCount(card.body), 2000u);
    }
}

TEST(KnowledgeCard, TheBodyIsStoredRedactedAndFingerprintedAsStored) {
    const auto card = KnowledgeCard::make(promotion("  Deploy with api_key=" + secret + " only from CI.\n"), redactor);
    // The marker replaces the "api_key=" label together with its value, and the outer whitespace
    // is gone.
    EXPECT_EQ(card.body, "Deploy with [REDACTED] only from CI.");
    // sha256sum of the stored body, not of the text before redaction.
    EXPECT_EQ(card.bodyFingerprint, "788306c8e47bf74c059282a3e715fdd605a45dd5e7bb7a0b660ddfffd17ec9ac");
    EXPECT_EQ(card.kind, KnowledgeCardKind::decision);
    EXPECT_EQ(card.createdAt, knowledgeTime);
    EXPECT_EQ(card.updatedAt, knowledgeTime + std::chrono::hours{1});

    // Only a secret: the marker remains, which is not empty.
    EXPECT_EQ(KnowledgeCard::make(promotion(secret), redactor).body, "[REDACTED]");
}

TEST(KnowledgeCard, SubjectAndTitleAreRedactedTrimmedAndCut) {
    auto arguments = promotion("body");
    arguments.subject = "   " + std::string(170, 's');
    arguments.title = std::string(250, 't') + "  ";
    auto card = KnowledgeCard::make(arguments, redactor);
    // Trimming comes before the cut. The other way round, the three leading spaces would use up
    // part of the 160 and leave only 157 letters.
    EXPECT_EQ(card.subject, std::string(160, 's'));
    EXPECT_EQ(card.title, std::string(200, 't'));

    // A key across the cut is found before the cut could leave a piece too short to be recognised.
    arguments.subject = std::string(140, 's') + " " + secret;
    arguments.title = "Use token=" + secret + " for staging";
    card = KnowledgeCard::make(arguments, redactor);
    // The raw subject is 140 + 1 + 39 = 180 characters, so cutting first would keep 19 characters
    // of the key. Redacted first, it is 140 + 1 + 10 = 151 and needs no cut.
    EXPECT_EQ(card.subject, std::string(140, 's') + " [REDACTED]");
    EXPECT_EQ(card.title, "Use [REDACTED] for staging");

    // Only the body has to be non-empty. A blank subject or title is stored as an empty string and
    // raises no error.
    arguments.subject = " \n";
    arguments.title = "";
    card = KnowledgeCard::make(arguments, redactor);
    EXPECT_EQ(card.subject, "");
    EXPECT_EQ(card.title, "");
}

TEST(KnowledgeCard, SourceIdsLoseRepeatsAndAreSortedByTheirText) {
    auto arguments = promotion("body");
    const auto a = uuid("0A000000-0000-4000-8000-000000000000");
    const auto b = uuid("A0000000-0000-4000-8000-000000000000");
    const auto c = uuid("A0000000-0000-4000-8000-00000000000B");
    // Five ids with two repeats, in descending order at the start, must come out as three in
    // ascending order. Digits sort before letters, so "0A" precedes "A0", and `b` and `c` differ
    // only in their last digit.
    arguments.sourceReferenceIDs = {c, b, a, c, b};
    EXPECT_EQ(KnowledgeCard::make(arguments, redactor).sourceReferenceIDs, (std::vector{a, b, c}));
    arguments.sourceReferenceIDs = {};
    EXPECT_TRUE(KnowledgeCard::make(arguments, redactor).sourceReferenceIDs.empty());
}

TEST(KnowledgeCard, OnlyLiveCardsBecomeEvidence) {
    const auto base = KnowledgeCard::make(promotion("Releases are cut on Tuesdays."), redactor);
    const Date collected = knowledgeTime + std::chrono::hours{5};
    const struct {
        KnowledgeCardState state;
        // An absent value means that a card in this state yields no evidence at all. Otherwise it
        // is the expected stale flag, so a card awaiting review is still offered, but marked.
        std::optional<bool> stale;
    } cases[] = {
        {KnowledgeCardState::approved, false},
        {KnowledgeCardState::needsReview, true},
        {KnowledgeCardState::superseded, std::nullopt},
        {KnowledgeCardState::revoked, std::nullopt},
    };
    for (const auto& test : cases) {
        auto card = base;
        card.state = test.state;
        const auto evidence = card.contextEvidence(collected);
        ASSERT_EQ(evidence.has_value(), test.stale.has_value()) << enumName(test.state);
        // The checks below dereference both optionals, so states that give no evidence must stop
        // here.
        if (!evidence) continue;
        EXPECT_EQ(evidence->stale, *test.stale);
        EXPECT_EQ(evidence->id, card.id);
        EXPECT_EQ(evidence->title, "Approved knowledge: Releases wait for CI");
        EXPECT_EQ(evidence->excerpt, card.body);
        EXPECT_EQ(evidence->source, (CapabilitySource{"Tolvarine approved knowledge", std::nullopt, std::nullopt,
                                                      collected, TrustTier::approvedKnowledge}));
        // The body has 29 characters and five words. 29 / 4 rounds up to 8, which is more than 5,
        // and 8 x 1.15 = 9.2 rounds up to 10.
        EXPECT_EQ(evidence->tokenEstimate, 10);  // ceil(max(ceil(29 / 4), 5) x 1.15)
        EXPECT_EQ(evidence->redactionStatus, RedactionStatus::clean);
        EXPECT_EQ(evidence->sourceLocation, std::nullopt);
        EXPECT_EQ(evidence->contentFingerprint, card.bodyFingerprint);
        EXPECT_EQ(evidence->retrievalChannels, std::vector{RAGRetrievalChannel::approvedKnowledge});
        EXPECT_EQ(evidence->scoreBreakdown, std::nullopt);
        EXPECT_EQ(evidence->structuralDistance, std::nullopt);
        EXPECT_EQ(evidence->matchReasons, std::vector<std::string>{"explicitly approved local knowledge card"});
    }
}

TEST(KnowledgeCard, JsonRoundTripsAndReadsAStoredCardAsStored) {
    auto arguments = promotion("A body");
    arguments.sourceReferenceIDs = {uuid("11111111-1111-4111-8111-111111111111")};
    const auto card = KnowledgeCard::make(arguments, redactor);
    const auto encoded = json::encode(card);
    // Comparing the dumped text pins the key order and the nested form of the namespace, which a
    // round trip alone would not notice.
    EXPECT_EQ(json::dump(encoded),
              R"({"id":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","namespace":{"project":{"_0":"k"}},"kind":"decision",)"
              R"("subject":"Release policy","title":"Releases wait for CI","body":"A body","bodyFingerprint":")" +
                  PromptPrivacy::fingerprint("A body") +
                  R"(","sourceReferenceIDs":["11111111-1111-4111-8111-111111111111"],"state":"approved",)"
                  R"("createdAt":"2026-04-02T08:00:00Z","updatedAt":"2026-04-02T09:00:00Z"})");
    EXPECT_EQ(json::decode<KnowledgeCard>(encoded), card);

    // No promotion rule applies on reading: a shared-governance card with an overlong, unsorted record.
    auto stored = card;
    // These fields are set directly because `make` would refuse the namespace and the length, trim
    // the subject and remove the repeated id. The fingerprint still belongs to "A body" and must
    // come back as written, so decoding does not recompute it.
    stored.knowledgeNamespace = KnowledgeNamespace::sharedGovernance();
    stored.body = std::string(3000, 'b');
    stored.subject = "  padded  ";
    stored.sourceReferenceIDs = {uuid("22222222-2222-4222-8222-222222222222"), arguments.sourceReferenceIDs[0],
                                 arguments.sourceReferenceIDs[0]};
    auto withExtra = json::encode(stored);
    // An unknown key is ignored, so a record with additional fields can still be read.
    withExtra["futureKey"] = 1;
    EXPECT_EQ(json::decode<KnowledgeCard>(withExtra), stored);

    expectEachKeyRequired<KnowledgeCard>(
        encoded, {"id", "namespace", "kind", "subject", "title", "body", "bodyFingerprint", "sourceReferenceIDs",
                  "state", "createdAt", "updatedAt"});
    // An unknown kind, an unknown state, and a namespace that names two alternatives at once must
    // each fail to decode.
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
             {"kind", "rule"},
             {"state", "archived"},
             {"namespace", Json::parse(R"({"project":{"_0":"a"},"sharedGovernance":{}})")}}) {
        // Starts again from the good record each time, so only one key is wrong per attempt.
        auto bad = encoded;
        bad[key] = value;
        EXPECT_THROW(json::decode<KnowledgeCard>(bad), JsonDecodeError) << key;
    }
}

TEST(KnowledgeCard, TheExportReferenceCarriesNoText) {
    auto card = KnowledgeCard::make(promotion("A body"), redactor);
    card.knowledgeNamespace = KnowledgeNamespace::sharedGovernance();
    card.state = KnowledgeCardState::revoked;
    card.sourceReferenceIDs = {uuid("22222222-2222-4222-8222-222222222222"),
                               uuid("11111111-1111-4111-8111-111111111111")};
    // A value that is no real hash, together with ids in descending order, shows that the export
    // copies what the card holds and neither recomputes nor sorts.
    card.bodyFingerprint = "as carried";
    const auto reference = card.exportReference();
    EXPECT_EQ(reference,
              (KnowledgeCardExportReference{card.id, "shared-governance", KnowledgeCardKind::decision, "as carried",
                                            card.sourceReferenceIDs, KnowledgeCardState::revoked, card.updatedAt}));
    const auto encoded = json::encode(reference);
    // The namespace leaves only as the plain string under "namespaceID", so its structured key
    // must be absent along with the text fields.
    for (const char* key : {"title", "subject", "body", "createdAt", "namespace"}) EXPECT_FALSE(encoded.contains(key));
    EXPECT_EQ(json::decode<KnowledgeCardExportReference>(encoded), reference);
    expectEachKeyRequired<KnowledgeCardExportReference>(
        encoded, {"id", "namespaceID", "kind", "bodyFingerprint", "sourceReferenceIDs", "state", "updatedAt"});
}
