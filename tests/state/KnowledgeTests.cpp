// Project knowledge on a real hub and store: the sources of the context pack's evidence, cards promoted
// from it and revoked, through a relaunch, and what a card change does to an active plan.
#include "HubTest.hpp"
#include "PlanFixtures.hpp"
#include "StateRecords.hpp"

#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::HubWorld;

/// An evidence item of the project file at `path` with `excerpt`, collected at `collected`.
ContextEvidence fileEvidence(const std::string& path, std::string excerpt, Date collected,
                             TrustTier tier = TrustTier::currentFileFact) {
    auto evidence = test::makeEvidence(std::move(excerpt), collected);
    evidence.title = path + " lines 1-20";
    evidence.source = CapabilitySource{"retrieval", path, std::nullopt, collected, tier};
    return evidence;
}

class KnowledgeTests : public test::HubTest {
protected:
    void setEvidence(std::vector<ContextEvidence> evidence) {
        auto pack = hub->state().contextPack;
        pack.evidence = std::move(evidence);
        hub->set<WorkbenchField::contextPack>(pack);
    }

    /// An active revision of the current task, shown and in the history.
    PlanRevision activatePlan() {
        auto active = test::chainRevision(hub->state().taskRun.id, 2, PlanRevisionState::active);
        hub->set<WorkbenchField::goalPlanRevision>(active);
        hub->set<WorkbenchField::goalPlanHistory>({active});
        return active;
    }

    const Date earlier = wholeSeconds(test::hubTestTime) - std::chrono::hours(2);
    const Date later = wholeSeconds(test::hubTestTime) - std::chrono::hours(1);
};

TEST_F(KnowledgeTests, SourcesKeepTheirIdentityAcrossRefreshesAndCardsFollowTheirValidity) {
    const auto retry = fileEvidence("src/retry.ts", "let retries = 3", earlier);
    // Two items of the same file and content make one source.
    auto again = retry;
    again.id = Uuid::random();
    const auto upload = fileEvidence("src/upload.ts", "upload()", earlier);
    setEvidence({retry, again, upload});
    pipeline().refreshKnowledgeSnapshot();
    ASSERT_EQ(hub->state().knowledgeSources.size(), 2u);
    ASSERT_TRUE(hub->state().knowledgeSnapshot.has_value());
    const auto first = hub->state().knowledgeSnapshot->id;

    pipeline().promoteContextEvidenceToKnowledge(retry.id);
    ASSERT_EQ(hub->state().knowledgeCards.size(), 1u);
    const auto retrySource = hub->state().knowledgeCards[0].sourceReferenceIDs.at(0);

    // A pack without evidence invalidates every source, and the card needs review.
    setEvidence({});
    pipeline().refreshKnowledgeSnapshot();
    EXPECT_NE(hub->state().knowledgeSnapshot->id, first);
    for (const auto& source : hub->state().knowledgeSources) EXPECT_FALSE(source.isValid);
    EXPECT_EQ(hub->state().knowledgeCards[0].state, KnowledgeCardState::needsReview);

    // The same file and content again: the old source, valid, with the new time and channels.
    auto returned = fileEvidence("src/retry.ts", "let retries = 3", later);
    returned.retrievalChannels = {RAGRetrievalChannel::symbolDefinition};
    setEvidence({returned});
    pipeline().refreshKnowledgeSnapshot();
    const auto& sources = hub->state().knowledgeSources;
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, retrySource);
    EXPECT_TRUE(sources[0].isValid);
    EXPECT_EQ(sources[0].updatedAt, later);
    EXPECT_EQ(sources[0].retrievalChannels, std::vector<RAGRetrievalChannel>{RAGRetrievalChannel::symbolDefinition});
    EXPECT_FALSE(sources[1].isValid);
    EXPECT_EQ(hub->state().knowledgeCards[0].state, KnowledgeCardState::approved);

    drainStore();
    auto store = reread();
    EXPECT_EQ(store.fetchKnowledgeSources().size(), 2u);
    EXPECT_EQ(store.fetchKnowledgeSnapshots().front(), *hub->state().knowledgeSnapshot);
}

TEST_F(KnowledgeTests, APromotedCardAndItsRevocationOutliveARelaunch) {
    // With a run of the task the steps are recorded.
    hub->set<WorkbenchField::executionRun>(
        ExecutionRun::make(test::makeEnvelope(Uuid::random(), hub->state().taskRun.id), TraceStatus::running, 0, 0, 0,
                           TokenUsage::unavailable(), CostObservation::unavailable(), hub->now()));
    const auto retry = fileEvidence("src/retry.ts", "Retries back off exponentially.", earlier);
    setEvidence({retry});
    pipeline().promoteContextEvidenceToKnowledge(retry.id);
    pipeline().promoteContextEvidenceToKnowledge(retry.id);
    EXPECT_EQ(hub->state().statusMessage,
              "Approved one redacted local knowledge card; raw context was not copied elsewhere");
    const auto cards = hub->state().knowledgeCards;
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].sourceReferenceIDs, cards[1].sourceReferenceIDs);
    EXPECT_EQ(hub->state().knowledgeSources.size(), 1u);
    EXPECT_EQ(cards[0].body, "Retries back off exponentially.");
    EXPECT_EQ(cards[0].subject, "src/retry.ts lines 1-20");
    std::vector<std::string> names;
    for (const auto& event : hub->state().executionEvents) names.push_back(event.name);
    EXPECT_EQ(names, (std::vector<std::string>{"knowledge.snapshot", "knowledge.card.promoted", "knowledge.snapshot",
                                               "knowledge.card.promoted"}));
    EXPECT_EQ(hub->state().executionEvents[1].fingerprint, cards[0].bodyFingerprint);

    // The store gives the newest write first.
    const auto restoredCard = [&](const Uuid& id) {
        const auto& restored = hub->state().knowledgeCards;
        const auto found =
            std::find_if(restored.begin(), restored.end(), [&](const KnowledgeCard& card) { return card.id == id; });
        return found == restored.end() ? std::optional<KnowledgeCard>() : *found;
    };
    start();
    ASSERT_EQ(hub->state().knowledgeCards.size(), 2u);
    EXPECT_EQ(restoredCard(cards[0].id), cards[0]);
    EXPECT_EQ(restoredCard(cards[1].id), cards[1]);
    EXPECT_EQ(hub->state().knowledgeSources.size(), 1u);

    pipeline().revokeKnowledgeCard(cards[1].id);
    EXPECT_EQ(hub->state().statusMessage, "Knowledge card revoked; its audit record remains local");
    start();
    ASSERT_EQ(hub->state().knowledgeCards.size(), 2u);
    EXPECT_EQ(restoredCard(cards[0].id)->state, KnowledgeCardState::approved);
    EXPECT_EQ(restoredCard(cards[1].id)->state, KnowledgeCardState::revoked);
    // The snapshot's live cards leave the revoked one out.
    EXPECT_EQ(hub->state().knowledgeSnapshot->approvedCardIDs, std::vector<Uuid>{cards[0].id});

    hub->set<WorkbenchField::statusMessage>("unchanged");
    pipeline().revokeKnowledgeCard(Uuid::random());
    EXPECT_EQ(hub->state().statusMessage, "unchanged");
}

TEST_F(KnowledgeTests, APromotionThatCannotBeMadeChangesOnlyTheStatusLine) {
    const auto shared =
        fileEvidence("/elsewhere/governance/AGENTS.md", "Always review.", earlier, TrustTier::governedDocumentation);
    const auto blank = fileEvidence("src/blank.ts", " \n\t ", earlier);
    const auto huge = fileEvidence("src/huge.ts", std::string(2001, 'x'), earlier);
    setEvidence({shared, blank, huge});
    struct Refusal {
        Uuid evidence;
        std::string message;
    };
    const std::vector<Refusal> refusals{
        {Uuid::random(), "The selected evidence is no longer available; refresh context first"},
        {shared.id, "Shared governance knowledge is read-only and cannot be promoted into a project card"},
        {blank.id, "Knowledge card content is empty after redaction."},
        {huge.id, "Knowledge cards are limited to 2000 characters."},
    };
    for (const auto& [evidence, message] : refusals) {
        const auto before = hub->state();
        pipeline().promoteContextEvidenceToKnowledge(evidence);
        EXPECT_EQ(hub->state().statusMessage, message);
        auto after = hub->state();
        after.statusMessage = before.statusMessage;
        EXPECT_EQ(after, before) << message;
    }
}

// The stale revision must take the active copy's place in the history: a copy left there would be saved,
// restored as active, and taken as the next proposal's parent.
TEST_F(KnowledgeTests, ACardChangeMakesTheActivePlanStaleInTheHistoryToo) {
    const auto retry = fileEvidence("src/retry.ts", "Retries back off exponentially.", earlier);
    setEvidence({retry});
    activatePlan();
    pipeline().promoteContextEvidenceToKnowledge(retry.id);
    ASSERT_TRUE(hub->state().goalPlanRevision.has_value());
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::stale);
    ASSERT_EQ(hub->state().goalPlanHistory.size(), 1u);
    EXPECT_EQ(hub->state().goalPlanHistory[0], *hub->state().goalPlanRevision);

    activatePlan();
    pipeline().revokeKnowledgeCard(hub->state().knowledgeCards[0].id);
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::stale);
    ASSERT_EQ(hub->state().goalPlanHistory.size(), 1u);
    EXPECT_EQ(hub->state().goalPlanHistory[0].state, PlanRevisionState::stale);
    drainStore();
    for (const auto& stored : reread().fetchPlanRevisions()) EXPECT_NE(stored.state, PlanRevisionState::active);

    // Without an active plan a revocation leaves the plan alone.
    const auto proposed = test::chainRevision(hub->state().taskRun.id, 1);
    hub->set<WorkbenchField::goalPlanRevision>(proposed);
    pipeline().promoteContextEvidenceToKnowledge(retry.id);
    hub->set<WorkbenchField::goalPlanRevision>(proposed);
    const auto history = hub->state().goalPlanHistory;
    pipeline().revokeKnowledgeCard(hub->state().knowledgeCards.back().id);
    EXPECT_EQ(hub->state().goalPlanRevision, proposed);
    EXPECT_EQ(hub->state().goalPlanHistory, history);
}

}  // namespace
}  // namespace tolvarine
