// The knowledge base's records in a real database: one document per record under its upper-case id,
// replaced by a later save of the same id, read back newest first, and no unredacted secret in the file.
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"
#include "store/SaveBatchError.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "evidence/KnowledgeBaseCoordinator.hpp"
#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeLink.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "evidence/KnowledgeSourceReference.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Sources, cards and snapshots are all made for this one root, so they belong to the same
// knowledge namespace.
const std::string projectRoot = "/home/dev/projects/uploader";
// Secret-shaped, so that the redactor replaces it wherever it stands in a card's text.
const std::string secretCanary = "sk-BDUNEQOAJLKJOYN0a5n0z6v7u4v8v4q";

// Evidence that counts as a governing document by both its trust tier and its retrieval channel.
// The other sources are plain makeEvidence results.
ContextEvidence governedDocument(std::string path, std::string excerpt) {
    auto evidence = makeEvidence(std::move(excerpt));
    evidence.source.path = std::move(path);
    evidence.source.trustTier = TrustTier::governedDocumentation;
    evidence.retrievalChannels = {RAGRetrievalChannel::governance};
    return evidence;
}

// Builds an approved card with a random id. The redactor goes into make along with the text, so a
// secret is handled while the card is built and not first at the save.
KnowledgeCard promote(const std::string& subject, const std::string& body, std::vector<Uuid> sources,
                      const SecretRedactor& redactor = {}) {
    return KnowledgeCard::make({.id = Uuid::random(),
                                .knowledgeNamespace = KnowledgeNamespace::forProjectRoot(projectRoot),
                                .kind = KnowledgeCardKind::constraint,
                                .subject = subject,
                                .title = "Upload retries",
                                .approvedBody = body,
                                .sourceReferenceIDs = std::move(sources),
                                .state = KnowledgeCardState::approved,
                                .createdAt = fixtureTime,
                                .updatedAt = fixtureTime},
                               redactor);
}

// What a knowledge refresh holds: sources from a pack's evidence, cards drawn from them, a link and the
// snapshot built over all of it.
struct KnowledgeState {
    std::vector<KnowledgeSourceReference> sources;
    std::vector<KnowledgeCard> cards;
    std::vector<KnowledgeLink> links;
    KnowledgeSnapshot snapshot;

    // The steps depend on each other: cards name source ids, the refresh needs both, and the
    // snapshot comes last so that it holds the refreshed card states. The secret goes into both
    // subjects and into the first card's body, the places a leak would start from.
    static KnowledgeState make(const std::string& secret = "") {
        KnowledgeState state;
        const KnowledgeBaseCoordinator coordinator;
        auto stale = makeEvidence("old excerpt");
        // Becomes the second source. The second card rests on it alone, so the refresh moves that
        // card from approved to needsReview.
        stale.stale = true;
        state.sources = coordinator.sourceReferences(
            {makeEvidence("let retries = 3"), stale, governedDocument("/home/dev/公共/AGENTS.md", "Ask first.")},
            projectRoot);
        // The two subjects differ only in the case of the first letter and still count as one,
        // which gives the snapshot its single conflict.
        state.cards = {promote("Retries " + secret, "Three retries, never more. " + secret, {state.sources[0].id}),
                       promote("retries " + secret, "Retries back off.", {state.sources[1].id})};
        state.cards = coordinator.refreshedCards(state.cards, state.sources, fixtureTime + std::chrono::hours{1});
        // The random link id is kept in the state, so a test can later look for it in a failure
        // report.
        state.links = {KnowledgeLink{Uuid::random(), state.cards[1].id, state.cards[0].id,
                                     KnowledgeLinkKind::contradicts, fixtureTime}};
        state.snapshot = KnowledgeSnapshot::make(Uuid::random(), KnowledgeNamespace::forProjectRoot(projectRoot),
                                                 state.sources, state.cards, state.links, fixtureTime);
        return state;
    }

    // Makes seven saves: three sources, two cards, one link and one snapshot.
    void saveInto(LocalSQLiteStore& store) const {
        for (const auto& source : sources) store.saveKnowledgeSource(source);
        for (const auto& card : cards) store.saveKnowledgeCard(card);
        for (const auto& link : links) store.saveKnowledgeLink(link);
        store.saveKnowledgeSnapshot(snapshot);
    }
};

// Takes a copy and sorts it. Records saved while the fixed clock stands still share one save time,
// so the order a fetch returns them in says nothing and both sides are sorted before comparing.
template <typename Record>
std::vector<Record> byID(std::vector<Record> records) {
    std::ranges::sort(records, {}, &Record::id);
    return records;
}

// The clock is shared with the store, so a test that advances it changes the time of the saves
// that follow.
struct KnowledgeTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    LocalSQLiteStore store{path.string(), clock};

    // Counts through a separate connection, so rows the store's own fetch might skip are counted
    // too.
    std::int64_t rows(const std::string& table) const {
        return RawDatabase(path).integer("SELECT COUNT(*) FROM " + table + ";");
    }
};

TEST_F(KnowledgeTables, ARefreshedKnowledgeStateRoundTripsThroughTheFile) {
    const auto state = KnowledgeState::make();
    ASSERT_EQ(state.cards[1].state, KnowledgeCardState::needsReview);  // its source is stale
    ASSERT_EQ(state.snapshot.conflicts.size(), 1u);
    state.saveInto(store);

    // A second store on the same file has to read everything from disk, so nothing the first one
    // holds in memory can help.
    LocalSQLiteStore reopened(path.string());
    EXPECT_EQ(byID(reopened.fetchKnowledgeSources()), byID(state.sources));
    EXPECT_EQ(byID(reopened.fetchKnowledgeCards()), byID(state.cards));
    // With a single link and a single snapshot there is no order to even out.
    EXPECT_EQ(reopened.fetchKnowledgeLinks(), state.links);
    EXPECT_EQ(reopened.fetchKnowledgeSnapshots(), std::vector{state.snapshot});
    EXPECT_EQ(reopened.fetchKnowledgeSnapshots()[0].fingerprint(), state.snapshot.fingerprint());

    // Each row under the record's id in upper case.
    const RawDatabase raw(path);
    EXPECT_EQ(raw.text("SELECT id FROM knowledge_snapshots;"), state.snapshot.id.text());
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM knowledge_cards WHERE id = ?;", {state.cards[0].id.text()}), 1);
}

TEST_F(KnowledgeTables, ASaveReplacesTheRowOfItsIdAndFetchesReturnTheNewestFirst) {
    auto state = KnowledgeState::make();
    // The lambdas capture the state by reference, so their changes last and the checks after the
    // loop can look for the second version.
    const struct {
        std::string table;
        std::function<void()> saveTwice;
        std::function<std::size_t()> fetchedCount;
    } cases[] = {
        {"knowledge_sources",
         [&] {
             store.saveKnowledgeSource(state.sources[0]);
             // A field changes between the two saves. One row alone would not tell a replaced
             // record from an ignored second save.
             state.sources[0].isValid = false;
             store.saveKnowledgeSource(state.sources[0]);
         },
         [&] { return store.fetchKnowledgeSources().size(); }},
        {"knowledge_cards",
         [&] {
             store.saveKnowledgeCard(state.cards[0]);
             state.cards[0].state = KnowledgeCardState::revoked;
             store.saveKnowledgeCard(state.cards[0]);
         },
         [&] { return store.fetchKnowledgeCards().size(); }},
        {"knowledge_links",
         [&] {
             store.saveKnowledgeLink(state.links[0]);
             state.links[0].kind = KnowledgeLinkKind::supersedes;
             store.saveKnowledgeLink(state.links[0]);
         },
         [&] { return store.fetchKnowledgeLinks().size(); }},
        {"knowledge_snapshots",
         [&] {
             // The snapshot is saved twice unchanged, so here the row count carries the check.
             store.saveKnowledgeSnapshot(state.snapshot);
             store.saveKnowledgeSnapshot(state.snapshot);
         },
         [&] { return store.fetchKnowledgeSnapshots().size(); }},
    };
    for (const auto& test : cases) {
        test.saveTwice();
        // The raw count and the fetch are both compared: the first catches a second row, the
        // second a record that is not read back.
        EXPECT_EQ(rows(test.table), 1) << test.table;
        EXPECT_EQ(test.fetchedCount(), 1u) << test.table;
    }
    EXPECT_FALSE(store.fetchKnowledgeSources()[0].isValid);
    EXPECT_EQ(store.fetchKnowledgeCards()[0].state, KnowledgeCardState::revoked);
    EXPECT_EQ(store.fetchKnowledgeLinks()[0].kind, KnowledgeLinkKind::supersedes);

    // Snapshots accumulate, newest save first; saving an older one again makes it the newest.
    const auto older = state.snapshot;
    // Without a later clock time the two snapshots would be saved at the same moment and their
    // order would be open.
    clock->advance(std::chrono::minutes{1});
    auto newer = KnowledgeSnapshot::make(Uuid::random(), older.projectNamespace, state.sources, state.cards,
                                         state.links, fixtureTime + std::chrono::minutes{1});
    store.saveKnowledgeSnapshot(newer);
    EXPECT_EQ(store.fetchKnowledgeSnapshots(), (std::vector{newer, older}));
    clock->advance(std::chrono::minutes{1});
    // The older snapshot still carries its creation time of fixtureTime and moves to the front, so
    // the time of the save decides the order.
    store.saveKnowledgeSnapshot(older);
    EXPECT_EQ(store.fetchKnowledgeSnapshots(), (std::vector{older, newer}));
}

TEST_F(KnowledgeTables, OneUndecodableRowFailsTheWholeFetch) {
    const auto state = KnowledgeState::make();
    // Valid rows come first, so a fetch that skipped the damaged row would still have something to
    // return.
    state.saveInto(store);
    const RawDatabase raw(path);
    const struct {
        std::string table;
        std::function<void()> fetch;
    } cases[] = {
        {"knowledge_sources", [&] { store.fetchKnowledgeSources(); }},
        {"knowledge_cards", [&] { store.fetchKnowledgeCards(); }},
        {"knowledge_links", [&] { store.fetchKnowledgeLinks(); }},
        {"knowledge_snapshots", [&] { store.fetchKnowledgeSnapshots(); }},
    };
    for (const auto& test : cases) {
        // The row id is plain text to find the row by; the document's own id is what fails to
        // decode.
        raw.insertDocument(test.table, "BROKEN", R"({"id":"not a uuid"})");
        EXPECT_THROW(test.fetch(), JsonDecodeError) << test.table;
        // Removed again so that the fetch below can succeed, which proves the damaged row was the
        // sole cause.
        raw.exec("DELETE FROM " + test.table + " WHERE id = 'BROKEN';");
        EXPECT_NO_THROW(test.fetch()) << test.table;
    }
}

TEST_F(KnowledgeTables, ABatchSavesTheKnowledgeRecordsAndNamesTheOneThatFailed) {
    const auto state = KnowledgeState::make();
    // Makes inserts into one table fail and leaves the other three alone, so one save in the
    // middle of the batch goes wrong.
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON knowledge_links BEGIN SELECT RAISE(ABORT, 'no links'); END;");
    try {
        store.saveBatch([&](SaveBatch& batch) {
            for (const auto& source : state.sources) batch.saveKnowledgeSource(source);
            for (const auto& card : state.cards) batch.saveKnowledgeCard(card);
            batch.saveKnowledgeLink(state.links[0]);
            // Comes after the failing link on purpose: it is stored all the same, so a failed save
            // does not stop the rest of the batch.
            batch.saveKnowledgeSnapshot(state.snapshot);
        });
        FAIL() << "the batch did not fail";
    } catch (const SaveBatchError& error) {
        ASSERT_EQ(error.failures().size(), 1u);
        EXPECT_EQ(error.failures()[0].operation, "saveKnowledgeLink");
        EXPECT_EQ(error.failures()[0].recordID, state.links[0].id);
        // 3 + 2 + 1 + 1 saves. The count covers what was attempted, the failed link included.
        EXPECT_EQ(error.saveCount(), 7u);
    }
    // The batch throws at its end but keeps its successful saves: sources, cards and the snapshot
    // are stored and just the link is absent.
    EXPECT_EQ(byID(store.fetchKnowledgeSources()), byID(state.sources));
    EXPECT_EQ(byID(store.fetchKnowledgeCards()), byID(state.cards));
    EXPECT_TRUE(store.fetchKnowledgeLinks().empty());
    EXPECT_EQ(store.fetchKnowledgeSnapshots(), std::vector{state.snapshot});
}

TEST_F(KnowledgeTables, ASecretInACardsTextNeverReachesTheFile) {
    const auto state = KnowledgeState::make(secretCanary);
    state.saveInto(store);
    // The conflict carries the subject into the snapshot too.
    const auto snapshots = store.fetchKnowledgeSnapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    ASSERT_EQ(snapshots[0].conflicts.size(), 1u);
    // The conflict takes its subject from the first card, with the capital letter, and the marker
    // stands where the secret was.
    EXPECT_EQ(snapshots[0].conflicts[0].subject, "Retries [REDACTED]");
    const auto cards = byID(store.fetchKnowledgeCards());
    for (const auto& card : cards) EXPECT_EQ(card.subject.find(secretCanary), std::string::npos);
    // Exactly one card has this body, and its surrounding text is intact, so the secret was
    // replaced and not the whole sentence.
    EXPECT_EQ(std::ranges::count(cards, "Three retries, never more. [REDACTED]", &KnowledgeCard::body), 1);

    // Besides the database itself, SQLite may write pages to a rollback journal or a write-ahead
    // log. The store is still open here, so such a file may still exist.
    for (const char* suffix : {"", "-journal", "-wal"}) {
        const std::filesystem::path file = path.string() + suffix;
        // Which of the side files exists depends on the journal mode, so an absent one is skipped.
        if (!std::filesystem::exists(file)) continue;
        // Looks for the middle part of the secret, so a copy with its start or end cut off is
        // found as well.
        EXPECT_EQ(readFile(file).find("KNOWLEDGECANARY"), std::string::npos) << file;
    }
}

}  // namespace
