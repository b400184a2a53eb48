/*
 * Checks what a snapshot takes from a set of sources, cards and links, and how it sums that up.
 * Sources are in or out by namespace, validity and an explicit cross-project flag; cards by state,
 * namespace and the sources they cite; links by whether their cards are in. What remains gives
 * sorted id lists, one fingerprint for each family, a fingerprint over those and the namespace,
 * and the conflicts among live cards. The tests compare these with digests computed elsewhere, or
 * with a second snapshot built from edited or shuffled input.
 */
#include "evidence/KnowledgeSnapshot.hpp"

#include "KnowledgeFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Within each family the ids sort in the order of their names, so the expected lists below can be
// written as s1, s2 or c1, c2, c3. A new id should keep to that, since snapshots list ids sorted.
const char* const s1 = "11111111-1111-4111-8111-111111111111";
const char* const s2 = "22222222-2222-4222-8222-222222222222";
const char* const s3 = "33333333-3333-4333-8333-333333333333";
const char* const c1 = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
const char* const c2 = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";
const char* const c3 = "CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC";
const char* const l1 = "EEEEEEEE-EEEE-4EEE-8EEE-EEEEEEEEEEEE";
const char* const l2 = "FFFFFFFF-FFFF-4FFF-8FFF-FFFFFFFFFFFF";

// Its id is "project:k", the text that appears in the expected conflicts and in the hashed
// namespace line.
const auto own = KnowledgeNamespace::project("k");
const auto otherProject = KnowledgeNamespace::project("other");
const auto sharedGovernance = KnowledgeNamespace::sharedGovernance();
const Uuid snapshotID = uuid("99999999-9999-4999-8999-999999999999");

// Id and creation time are fixed, so two snapshots built here are equal as whole objects whenever
// their inputs lead to the same contents. The comparison of a retitled card with the base depends
// on this.
KnowledgeSnapshot snapshot(const std::vector<KnowledgeSourceReference>& sources,
                           const std::vector<KnowledgeCard>& cards, const std::vector<KnowledgeLink>& links = {},
                           const KnowledgeNamespace& space = own) {
    return KnowledgeSnapshot::make(snapshotID, space, sources, cards, links, knowledgeTime);
}

std::vector<Uuid> ids(std::initializer_list<const char*> texts) {
    std::vector<Uuid> out;
    for (const auto* text : texts) out.push_back(uuid(text));
    return out;
}

// One valid source of each namespace kind, two live cards and a link between them.
struct Knowledge {
    // Default member values give each Knowledge object its own fresh copy, so a test can edit one
    // without disturbing the base it compares with. The content and body fingerprints are short
    // plain texts, since they are hashed as given.
    std::vector<KnowledgeSourceReference> sources{source(s1, own, "c1"), source(s2, sharedGovernance, "c2")};
    std::vector<KnowledgeCard> cards{card(c1, own, "Retries", "b1"),
                                     card(c2, own, "Timeouts", "b2", KnowledgeCardState::needsReview)};
    // Both ends are live cards, which the link needs to be part of the snapshot.
    std::vector<KnowledgeLink> links{link(l1, uuid(c1), uuid(c2))};
};

}  // namespace

TEST(KnowledgeSnapshot, FingerprintsAreOfTheSortedLinesOfEachFamily) {
    const Knowledge knowledge;
    const auto built = snapshot(knowledge.sources, knowledge.cards, knowledge.links);
    // sha256sum of the lines joined by "\n", e.g. "11111111-...:c1:true\n22222222-...:c2:true".
    EXPECT_EQ(built.sourceFingerprint, "44d30e0c94eb1ea94c3f4b823223c9affe34df59b4c7727de923b3f827b3c29c");
    EXPECT_EQ(built.cardFingerprint, "d91c03658942ad9d116bc176062f876d00dc250cd9941c91fa7149a6401066e6");
    EXPECT_EQ(built.linkFingerprint, "dd5dbd0206cdbc752f62f480a06cbcfe14ff43c03c05ef51e8e39e9591c304f1");
    // sha256sum of "project:k\n" and the three family fingerprints, one per line.
    EXPECT_EQ(built.fingerprint(), "293e45f7542d2aa4d8f7d1ce5c41b33699f843eda1bdf3d51bb0cff4a58a34f5");
    EXPECT_EQ(built.sourceIDs, ids({s1, s2}));
    // The second card only needs review, yet it is listed: approvedCardIDs holds live cards,
    // meaning approved or needing review, but not superseded or revoked ones.
    EXPECT_EQ(built.approvedCardIDs, ids({c1, c2}));
    EXPECT_EQ(built.linkIDs, ids({l1}));
    EXPECT_TRUE(built.conflicts.empty());
    EXPECT_EQ(built.id, snapshotID);
    EXPECT_EQ(built.createdAt, knowledgeTime);
}

TEST(KnowledgeSnapshot, EmptyKnowledgeStillFingerprintsTheNamespace) {
    const auto project = snapshot({}, {});
    const auto governance = snapshot({}, {}, {}, sharedGovernance);
    for (const auto* built : {&project, &governance}) {
        EXPECT_TRUE(built->sourceIDs.empty() && built->approvedCardIDs.empty() && built->linkIDs.empty());
        EXPECT_TRUE(built->conflicts.empty());
        // A family without members is hashed as empty input, so it still has a well-formed digest
        // rather than a blank one.
        EXPECT_EQ(built->sourceFingerprint, emptyDigest);
        EXPECT_EQ(built->cardFingerprint, emptyDigest);
        EXPECT_EQ(built->linkFingerprint, emptyDigest);
    }
    // The family digests are the same for both snapshots, so only the namespace line can tell
    // these two fingerprints apart.
    EXPECT_EQ(project.fingerprint(), "3440a2df224678694f874620d4c0d21c3274400ee2a267a89899299cd6f533bc");
    EXPECT_EQ(governance.fingerprint(), "07c059d275a58f8871805a062366a1c0d57607d9bc5503b76b0b4d2cab61f653");
}

TEST(KnowledgeSnapshot, TheInputOrderChangesNothing) {
    Knowledge knowledge;
    knowledge.sources.push_back(source(s3, own, "c3"));
    // Its subject matches that of the first card except for case, and its body differs, so the
    // knowledge now holds one conflict and the shuffles exercise that part too.
    knowledge.cards.push_back(card(c3, own, "retries", "b3"));
    knowledge.links.push_back(link(l2, uuid(c2), uuid(c3), KnowledgeLinkKind::contradicts));
    const auto reference = snapshot(knowledge.sources, knowledge.cards, knowledge.links);
    // The fixed seed repeats the same eight orders on every run with one standard library, so a
    // failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round) {
        std::ranges::shuffle(knowledge.sources, random);
        std::ranges::shuffle(knowledge.cards, random);
        std::ranges::shuffle(knowledge.links, random);
        auto shuffled = snapshot(knowledge.sources, knowledge.cards, knowledge.links);
        // The fields are compared one by one because the snapshots as wholes may differ: the
        // conflict's subject is "Retries" or "retries", depending on which card the shuffle puts
        // first.
        EXPECT_EQ(shuffled.sourceIDs, reference.sourceIDs);
        EXPECT_EQ(shuffled.approvedCardIDs, reference.approvedCardIDs);
        EXPECT_EQ(shuffled.linkIDs, reference.linkIDs);
        EXPECT_EQ(shuffled.fingerprint(), reference.fingerprint());
        // The conflict's subject is the first card's, so only its cards are order-free.
        ASSERT_EQ(shuffled.conflicts.size(), 1u);
        EXPECT_EQ(shuffled.conflicts[0].cardIDs, ids({c1, c3}));
    }
}

TEST(KnowledgeSnapshot, ScopeFollowsNamespaceValidityAndExplicitCrossProjectCitations) {
    const struct {
        const char* name;
        std::vector<KnowledgeSourceReference> sources;
        std::vector<KnowledgeCard> cards;
        // Sources expected in the snapshot of the project "k". A source must be valid, and then
        // either belong to the project, be shared, or belong to another project with its explicit
        // flag set to true. An absent flag counts as false, and the flag does not rescue an
        // invalid source.
        std::vector<Uuid> sourceIDs;
        // Cards expected in the snapshot. A live card of the project needs no citation. A shared
        // card or another project's card gets in only by citing an explicit source of another
        // project that is itself in scope; one such citation is enough, as with ids({s2, s1}),
        // where s2 does not exist. Citing a shared source, or an own source with the flag set,
        // does not count.
        std::vector<Uuid> cardIDs;
    } cases[] = {
        {"an invalid source of the own namespace", {source(s1, own, "c", false)}, {}, {}, {}},
        {"an invalid shared source", {source(s1, sharedGovernance, "c", false)}, {}, {}, {}},
        {"a valid shared source", {source(s1, sharedGovernance)}, {}, ids({s1}), {}},
        {"another project's source", {source(s1, otherProject)}, {}, {}, {}},
        {"another project's source, absent flag", {source(s1, otherProject, "c", true, std::nullopt)}, {}, {}, {}},
        {"another project's explicit source", {source(s1, otherProject, "c", true, true)}, {}, ids({s1}), {}},
        {"another project's explicit but invalid source", {source(s1, otherProject, "c", false, true)}, {}, {}, {}},
        {"a shared card", {source(s1, sharedGovernance)}, {card(c1, sharedGovernance, "x", "b")}, ids({s1}), {}},
        {"a shared card citing a shared source",
         {source(s1, sharedGovernance)},
         {card(c1, sharedGovernance, "x", "b", KnowledgeCardState::approved, ids({s1}))},
         ids({s1}),
         {}},
        {"a shared card citing another project's explicit source",
         {source(s1, otherProject, "c", true, true)},
         {card(c1, sharedGovernance, "x", "b", KnowledgeCardState::approved, ids({s1}))},
         ids({s1}),
         ids({c1})},
        {"another project's card citing its explicit source",
         {source(s1, otherProject, "c", true, true)},
         {card(c1, otherProject, "x", "b", KnowledgeCardState::needsReview, ids({s2, s1}))},
         ids({s1}),
         ids({c1})},
        {"another project's card citing its own plain source",
         {source(s1, otherProject)},
         {card(c1, otherProject, "x", "b", KnowledgeCardState::approved, ids({s1}))},
         {},
         {}},
        {"an own card citing nothing", {}, {card(c1, own, "x", "b")}, {}, ids({c1})},
        {"an explicit source of the own project is not cross-project",
         {source(s1, own, "c", true, true)},
         {card(c1, otherProject, "x", "b", KnowledgeCardState::approved, ids({s1}))},
         ids({s1}),
         {}},
        {"superseded and revoked cards",
         {},
         {card(c1, own, "x", "b", KnowledgeCardState::superseded),
          card(c2, own, "y", "b", KnowledgeCardState::revoked)},
         {},
         {}},
    };
    for (const auto& test : cases) {
        const auto built = snapshot(test.sources, test.cards);
        EXPECT_EQ(built.sourceIDs, test.sourceIDs) << test.name;
        EXPECT_EQ(built.approvedCardIDs, test.cardIDs) << test.name;
        // An empty list must go with the digest of no lines. Otherwise something out of scope
        // could still move the fingerprint while its id was nowhere to be seen.
        if (test.sourceIDs.empty()) {
            EXPECT_EQ(built.sourceFingerprint, emptyDigest) << test.name;
        }
        if (test.cardIDs.empty()) {
            EXPECT_EQ(built.cardFingerprint, emptyDigest) << test.name;
        }
    }
}

TEST(KnowledgeSnapshot, FingerprintsMoveWithStateAndBodyButNotWithTextOrTimes) {
    const Knowledge knowledge;
    const auto base = snapshot(knowledge.sources, knowledge.cards, knowledge.links);

    // Applies one edit to a fresh copy of the knowledge and builds a snapshot from it, so each
    // variant differs from the base by its own edit and not by earlier ones.
    const auto changed = [&](auto change) {
        Knowledge edited;
        change(edited);
        return snapshot(edited.sources, edited.cards, edited.links);
    };
    // These fields reach neither the id lists nor the hashed lines. Changing a card's body text
    // alone goes unnoticed, because the card's bodyFingerprint stands for it; whoever edits a body
    // must update that too.
    const auto retitled = changed([](Knowledge& k) {
        k.cards[0].title = "Another title";
        k.cards[0].kind = KnowledgeCardKind::risk;
        k.cards[0].body = "different text, same fingerprint";
        k.cards[0].updatedAt += std::chrono::hours{3};
        k.sources[0].relativeLocation = "elsewhere.md";
        k.sources[0].updatedAt += std::chrono::hours{3};
        // This is the source's own field, not the snapshot's field of the same name. The snapshot
        // hashes the source's id, contentFingerprint and validity.
        k.sources[0].sourceFingerprint = "moved";
    });
    EXPECT_EQ(retitled, base);
    EXPECT_EQ(retitled.fingerprint(), base.fingerprint());

    const auto reviewed = changed([](Knowledge& k) { k.cards[0].state = KnowledgeCardState::needsReview; });
    // The id list stays the same while the fingerprint moves, since the state is part of what is
    // hashed for a card. Comparing id lists is therefore not enough to notice a change.
    EXPECT_EQ(reviewed.approvedCardIDs, base.approvedCardIDs);
    EXPECT_NE(reviewed.cardFingerprint, base.cardFingerprint);
    EXPECT_NE(reviewed.fingerprint(), base.fingerprint());

    const auto rewritten = changed([](Knowledge& k) { k.cards[1].bodyFingerprint = "b2'"; });
    EXPECT_NE(rewritten.cardFingerprint, base.cardFingerprint);
    const auto recontent = changed([](Knowledge& k) { k.sources[1].contentFingerprint = "c2'"; });
    EXPECT_NE(recontent.sourceFingerprint, base.sourceFingerprint);
    // The link keeps its id and both ends; its kind alone moves the fingerprint.
    const auto rekinded = changed([](Knowledge& k) { k.links[0].kind = KnowledgeLinkKind::supersedes; });
    EXPECT_NE(rekinded.linkFingerprint, base.linkFingerprint);

    // Revoking a card takes it and every link touching it out.
    const auto revoked = changed([](Knowledge& k) { k.cards[1].state = KnowledgeCardState::revoked; });
    // The revoked card is the target of the only link, so the link family becomes empty as well.
    EXPECT_EQ(revoked.approvedCardIDs, ids({c1}));
    EXPECT_TRUE(revoked.linkIDs.empty());
    EXPECT_EQ(revoked.linkFingerprint, emptyDigest);
    EXPECT_NE(revoked.fingerprint(), base.fingerprint());

    // A later snapshot of the same knowledge differs in id and time only.
    const auto later = KnowledgeSnapshot::make(uuid(c3), own, knowledge.sources, knowledge.cards, knowledge.links,
                                               knowledgeTime + std::chrono::hours{24});
    // Equality covers the id and the creation time, while fingerprint() leaves both out, so
    // fingerprint() is the one to ask whether the knowledge itself has changed.
    EXPECT_NE(later, base);
    EXPECT_EQ(later.fingerprint(), base.fingerprint());
}

TEST(KnowledgeSnapshot, LiveCardsOfOneSubjectWithDifferentBodiesConflict) {
    // A conflict needs live cards of one namespace whose subjects are equal once case and
    // canonical form are set aside, with at least two different body fingerprints among them. In
    // the sharp s row the literal is split because \x9F would otherwise read the following "e" as
    // another hex digit.
    const struct {
        const char* name;
        std::vector<KnowledgeCard> cards;
        // Each conflict lists the whole group, also cards that agree with one another, with ids
        // sorted. The subject keeps the spelling of the first card given: c3, c1, c2 with
        // "deploys", "Deploys", "DEPLOYS" give "deploys" and the ids c1, c2, c3.
        std::vector<KnowledgeConflict> conflicts;
    } cases[] = {
        {"subjects differing in case",
         {card(c2, own, "Release Policy", "b1"),
          card(c1, own, "release policy", "b2", KnowledgeCardState::needsReview)},
         {{"project:k", "Release Policy", ids({c1, c2})}}},
        {"the same body twice", {card(c1, own, "Release policy", "b1"), card(c2, own, "release policy", "b1")}, {}},
        {"one card alone", {card(c1, own, "Release policy", "b1")}, {}},
        {"three cards, two bodies alike",
         {card(c3, own, "deploys", "b1"), card(c1, own, "Deploys", "b1"), card(c2, own, "DEPLOYS", "b2")},
         {{"project:k", "deploys", ids({c1, c2, c3})}}},
        {"a revoked card takes no part",
         {card(c1, own, "x", "b1"), card(c2, own, "x", "b2", KnowledgeCardState::revoked)},
         {}},
        // "é" composed and decomposed are one subject; a sharp s lower-cases to itself, not to "ss".
        {"canonically equivalent subjects",
         {card(c1, own, "Caf\xC3\xA9", "b1"), card(c2, own, "cafe\xCC\x81", "b2")},
         {{"project:k", "Caf\xC3\xA9", ids({c1, c2})}}},
        {"sharp s",
         {card(c1, own,
               "Stra\xC3\x9F"
               "e",
               "b1"),
          card(c2, own, "strasse", "b2")},
         {}},
        {"conflicts sorted by id",
         {card(c1, own, "zeta", "b1"), card(c2, own, "zeta", "b2"), card(c3, own, "alpha", "b1"),
          card("DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD", own, "Alpha", "b3")},
         {{"project:k", "alpha", ids({c3, "DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD"})},
          {"project:k", "zeta", ids({c1, c2})}}},
    };
    for (const auto& test : cases) {
        // No sources are passed, which is enough here because cards of the project itself need no
        // citation.
        EXPECT_EQ(snapshot({}, test.cards).conflicts, test.conflicts) << test.name;
    }

    // Cards of another namespace in scope through a citation form groups of their own.
    const auto cross =
        snapshot({source(s1, otherProject, "c", true, true)},
                 {card(c1, own, "x", "b1"), card(c2, otherProject, "x", "b2", KnowledgeCardState::approved, ids({s1})),
                  card(c3, otherProject, "X", "b3", KnowledgeCardState::approved, ids({s1}))});
    ASSERT_EQ(cross.conflicts.size(), 1u);
    // The card c1 has the same subject and yet another body, but it is alone in its namespace and
    // so joins no conflict. The conflict carries the namespace of its cards, not that of the
    // snapshot.
    EXPECT_EQ(cross.conflicts[0], (KnowledgeConflict{"project:other", "x", ids({c2, c3})}));
}

TEST(KnowledgeSnapshot, JsonFormHasExactlyTheTenKeysAndRecomputesNothing) {
    const Knowledge knowledge;
    auto cards = knowledge.cards;
    // Gives the snapshot a conflict, so that the "conflicts" key is encoded and decoded with
    // something in it.
    cards.push_back(card(c3, own, "retries", "b3"));
    const auto built = snapshot(knowledge.sources, cards, knowledge.links);
    ASSERT_EQ(built.conflicts.size(), 1u);
    const auto encoded = json::encode(built);
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    const std::vector<std::string> expected{"id",        "projectNamespace",  "sourceIDs",       "approvedCardIDs",
                                            "linkIDs",   "sourceFingerprint", "cardFingerprint", "linkFingerprint",
                                            "conflicts", "createdAt"};
    // Comparing vectors fixes the order of the keys as well as the set. The overall fingerprint is
    // not among them, since it follows from the namespace and the three stored family
    // fingerprints.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(encoded["sourceIDs"], Json::array({s1, s2}));
    EXPECT_EQ(encoded["createdAt"], "2026-04-02T08:00:00Z");
    EXPECT_EQ(json::decode<KnowledgeSnapshot>(encoded), built);

    // After these edits the id list and the fingerprints no longer belong together. Decoding keeps
    // both as stored and neither checks nor repairs them.
    auto tampered = encoded;
    tampered["sourceIDs"] = Json::array();
    tampered["cardFingerprint"] = "kept as stored";
    const auto read = json::decode<KnowledgeSnapshot>(tampered);
    EXPECT_TRUE(read.sourceIDs.empty());
    EXPECT_EQ(read.cardFingerprint, "kept as stored");

    expectEachKeyRequired<KnowledgeSnapshot>(encoded, expected);
    // Each row spoils one key: a namespace that names no case, an id that is not a UUID, a
    // conflict with only its subject, and a date without a time.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, Json>>{{"projectNamespace", Json::object()},
                                                   {"approvedCardIDs", Json::array({"not-a-uuid"})},
                                                   {"conflicts", Json::array({{{"subject", "x"}}})},
                                                   {"createdAt", "2026-04-02"}}) {
        // Starts from the intact form each time, so a failure can only come from the key being
        // tested.
        auto bad = encoded;
        bad[key] = value;
        EXPECT_THROW(json::decode<KnowledgeSnapshot>(bad), JsonDecodeError) << key;
    }
}
