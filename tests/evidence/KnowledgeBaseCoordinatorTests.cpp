/*
 * Checks the two operations of the coordinator, which follow one another in use: evidence items
 * become source references with a namespace, and cards then take their state from the validity of
 * the sources they cite. Both return their results in input order, so the tests compare by index.
 * The coordinator is a shared constant, and the project root and refresh time are passed in with
 * each call.
 */
#include "evidence/KnowledgeBaseCoordinator.hpp"

#include "KnowledgeFixtures.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

const KnowledgeBaseCoordinator coordinator;
const auto appProject = KnowledgeNamespace::forProjectRoot("/work/app");
// Passed as the refresh time. A card whose state changes must carry exactly this time afterwards.
const Date sixHoursLater = knowledgeTime + std::chrono::hours{6};

}  // namespace

TEST(KnowledgeBaseCoordinator, OnlyGovernedDocumentsOutsideTheRootAreSharedGovernance) {
    using enum TrustTier;
    const auto shared = KnowledgeNamespace::sharedGovernance();
    // Shared governance needs all three: the governed tier, a path, and a path that does not begin
    // with the root. Any other combination falls back to the project's namespace.
    const struct {
        TrustTier tier;
        std::optional<std::string> path;
        KnowledgeNamespace expected;
    } cases[] = {
        {governedDocumentation, "/work/公共/AGENTS.md", shared},
        {governedDocumentation, "/work/app/AGENTS.md", appProject},
        {governedDocumentation, std::nullopt, appProject},
        {currentFileFact, "/elsewhere/a.swift", appProject},
        {gitDiffOrRuntime, "/elsewhere/diff", appProject},
        {localMemory, "/home/dev/.codex/memories/MEMORY.md", appProject},
        // The prefix test is on text: a sibling that extends the root's name counts as inside.
        {governedDocumentation, "/work/app2/x.md", appProject},
        {governedDocumentation, "relative/AGENTS.md", shared},
    };
    std::vector<ContextEvidence> evidence;
    for (const auto& test : cases) evidence.push_back(evidenceItem(test.tier, test.path));
    // Every spelling of the root means the same folder.
    for (const char* root : {"/work/app", "/work/app/", "/work/x/../app"}) {
        // The root must be normalised before the prefix test. Taken literally, "/work/x/../app"
        // would put "/work/app/AGENTS.md" outside the project, and "/work/app/" would do the same
        // to "/work/app2/x.md".
        const auto sources = coordinator.sourceReferences(evidence, root);
        ASSERT_EQ(sources.size(), evidence.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(sources[i].knowledgeNamespace, cases[i].expected) << root << " " << cases[i].path.value_or("-");
            // Comparing the whole record shows that the coordinator decides only the namespace and
            // leaves the rest to `fromEvidence`.
            EXPECT_EQ(sources[i], KnowledgeSourceReference::fromEvidence(evidence[i], cases[i].expected));
        }
    }
    EXPECT_TRUE(coordinator.sourceReferences({}, "/work/app").empty());
}

TEST(KnowledgeBaseCoordinator, CardStatesFollowTheirSourcesValidity) {
    const char* const valid = "11111111-1111-4111-8111-111111111111";
    const char* const invalid = "22222222-2222-4222-8222-222222222222";
    // This id is cited by cards but is in no source record, which must count the same as an
    // invalid source.
    const char* const missing = "33333333-3333-4333-8333-333333333333";
    const std::vector sources{source(valid, appProject), source(invalid, appProject, "c", false)};
    using enum KnowledgeCardState;
    // Only approved and needsReview move, and they move both ways. A card citing nothing has no
    // failing source, so it returns to approved. Revoked and superseded stay put whatever their
    // sources say.
    const struct {
        const char* name;
        KnowledgeCardState state;
        std::vector<const char*> cites;
        KnowledgeCardState expected;
    } cases[] = {
        {"approved, one source invalid", approved, {valid, invalid}, needsReview},
        {"needs review, all valid again", needsReview, {valid}, approved},
        {"approved, all valid", approved, {valid}, approved},
        {"approved, a source missing", approved, {valid, missing}, needsReview},
        {"needs review, still invalid", needsReview, {invalid}, needsReview},
        {"needs review, citing nothing", needsReview, {}, approved},
        {"revoked, only invalid sources", revoked, {invalid}, revoked},
        {"superseded, a source missing", superseded, {missing}, superseded},
    };
    std::vector<KnowledgeCard> cards;
    for (const auto& test : cases) {
        std::vector<Uuid> cites;
        for (const auto* id : test.cites) cites.push_back(uuid(id));
        // All the cards share one id, so results can be matched to cases only by position.
        cards.push_back(card("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA", appProject, test.name, "b", test.state, cites));
    }
    const auto refreshed = coordinator.refreshedCards(cards, sources, sixHoursLater);
    ASSERT_EQ(refreshed.size(), cards.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // The expected card starts as a copy and gets a new time only when its state changes. A
        // refresh that stamped every card would fail here.
        auto expected = cards[i];
        if (cases[i].expected != cards[i].state) {
            expected.state = cases[i].expected;
            expected.updatedAt = sixHoursLater;
        }
        EXPECT_EQ(refreshed[i], expected) << cases[i].name;
    }
}

TEST(KnowledgeBaseCoordinator, WithoutSourcesOnlyCardsCitingNothingStayApproved) {
    const auto citing = card("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA", appProject, "x", "b", KnowledgeCardState::approved,
                             {uuid("11111111-1111-4111-8111-111111111111")});
    const auto bare = card("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB", appProject, "y", "b");
    const auto refreshed = coordinator.refreshedCards({citing, bare}, {}, sixHoursLater);
    EXPECT_EQ(refreshed[0].state, KnowledgeCardState::needsReview);
    EXPECT_EQ(refreshed[0].updatedAt, sixHoursLater);
    // Whole equality also covers `updatedAt`, so the card without citations must come back
    // untouched.
    EXPECT_EQ(refreshed[1], bare);
}

TEST(KnowledgeBaseCoordinator, ASourceListedTwiceIsValidOnlyWhenEveryRecordOfItIs) {
    const char* const id = "11111111-1111-4111-8111-111111111111";
    const auto cites =
        card("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA", appProject, "x", "b", KnowledgeCardState::approved, {uuid(id)});
    // Both orders are needed. A lookup that kept the first record would wrongly approve the card
    // in the first list, and one that kept the last record would do so in the second.
    for (const auto& sources : {std::vector{source(id, appProject), source(id, appProject, "c", false)},
                                std::vector{source(id, appProject, "c", false), source(id, appProject)}}) {
        EXPECT_EQ(coordinator.refreshedCards({cites}, sources, sixHoursLater)[0].state,
                  KnowledgeCardState::needsReview);
    }
}
