/*
 * Checks the stored JSON form of links between cards and of conflicts over one subject. Each test
 * builds a value, compares the exact text it encodes to, decodes it back to an equal value, and
 * then removes the keys one at a time to see each one demanded.
 */
#include "evidence/KnowledgeConflict.hpp"
#include "evidence/KnowledgeLink.hpp"

#include "KnowledgeFixtures.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

TEST(KnowledgeLink, ALinkIsKeptAsGivenEvenToItsOwnCard) {
    const auto same = uuid("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
    const auto selfLink = link("EEEEEEEE-EEEE-4EEE-8EEE-EEEEEEEEEEEE", same, same, KnowledgeLinkKind::derivedFrom);
    const auto encoded = json::encode(selfLink);
    EXPECT_EQ(json::dump(encoded), R"({"id":"EEEEEEEE-EEEE-4EEE-8EEE-EEEEEEEEEEEE",)"
                                   R"("sourceCardID":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA",)"
                                   R"("targetCardID":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA",)"
                                   R"("kind":"derivedFrom","createdAt":"2026-04-02T08:00:00Z"})");
    EXPECT_EQ(json::decode<KnowledgeLink>(encoded), selfLink);
    // Runs over the enum's own list, so a kind added there is covered without a change here.
    for (const auto kind : allCases<KnowledgeLinkKind>()) {
        auto other = selfLink;
        other.kind = kind;
        EXPECT_EQ(json::decode<KnowledgeLink>(json::encode(other)), other);
    }
    expectEachKeyRequired<KnowledgeLink>(encoded, {"id", "sourceCardID", "targetCardID", "kind", "createdAt"});
    auto bad = encoded;
    // The value is still a string, so only the unknown name can make decoding fail.
    bad["kind"] = "refutes";
    EXPECT_THROW(json::decode<KnowledgeLink>(bad), JsonDecodeError);
}

TEST(KnowledgeConflict, IdentityIsTheNamespaceAndSubjectAndIsNeverStored) {
    const KnowledgeConflict conflict{"project:k", "release policy", {uuid("11111111-1111-4111-8111-111111111111")}};
    EXPECT_EQ(conflict.id(), "project:k:release policy");
    // The card ids play no part in the identity, so it stays the same as cards join or leave the
    // conflict.
    EXPECT_EQ((KnowledgeConflict{"project:k", "release policy", {}}).id(), conflict.id());
    const auto encoded = json::encode(conflict);
    // There is no "id" key: id() joins the two stored fields with a colon.
    EXPECT_EQ(
        json::dump(encoded),
        R"({"namespaceID":"project:k","subject":"release policy","cardIDs":["11111111-1111-4111-8111-111111111111"]})");
    EXPECT_EQ(json::decode<KnowledgeConflict>(encoded), conflict);
    expectEachKeyRequired<KnowledgeConflict>(encoded, {"namespaceID", "subject", "cardIDs"});
}
