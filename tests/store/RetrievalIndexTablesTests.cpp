/*
 * Stores and loads the retrieval index through LocalSQLiteStore on a real database file, and
 * checks both the loaded snapshot and the raw rows. Most tests save the snapshot built by
 * sampleSnapshot, then alter the tables or a copy of the snapshot, save or load again and compare
 * whole snapshots. Such a comparison includes the order of the lists, so a snapshot meant to load
 * back equal has to be in key order before it is saved. The fixture keeps one store open while
 * RawDatabase reaches the same file beside it to plant rows, install triggers and count. Several
 * tests save once with the salt already stored and once with another, so that refreshing an index
 * and replacing it are both covered.
 */
#include "store/LocalSQLiteStore.hpp"

#include "FixedClock.hpp"
#include "OlderIndexLayout.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/TolvarineError.hpp"
#include "retrieval/RAGIndexSnapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Digests come from readable text, so a test can compute the value it expects, such as
// digestOf("README.md").hex(), from the same words that built the snapshot.
RAGDigest digestOf(std::string_view text) {
    return RAGDigest::of(text);
}

// A small snapshot in stored order, with a declaration chunk and a lexical one (no symbol).
RAGIndexSnapshot sampleSnapshot(std::string salt = "0f3c2b1a-9d8e-4f7a-8b6c-5d4e3f2a1b0c") {
    RAGIndexSnapshot snapshot;
    snapshot.fingerprint = digestOf("fingerprint").hex();
    // Samples made with the default salt share it, so saving one over another differs only in what
    // the test changed in between.
    snapshot.salt = std::move(salt);
    snapshot.status = RAGRetrievalStatus::incomplete;
    snapshot.generatedAt = fixtureTime;
    snapshot.scannedFileCount = 7;
    snapshot.skippedFileCount = 2;
    // The quotes in the second reason force escapes in the stored JSON text, which the round-trip
    // test compares character by character.
    snapshot.degradedReasons = {"Unreadable text file: data/blob.txt", "reason with \"quotes\""};

    // The paths are already in byte order ('R' sorts before 's'), so the documents need no sort,
    // unlike the chunks, postings and edges below.
    for (const auto* path : {"README.md", "src/app.py"}) {
        RAGIndexedDocument document;
        document.relativePath = path;
        document.language = path[0] == 'R' ? RAGIndexLanguage::markdown : RAGIndexLanguage::python;
        document.size = 1234;
        // A quarter of a second past fixtureTime gives the round trip a fraction to keep.
        document.modifiedAt = fixtureTime + std::chrono::microseconds(250'000);
        document.contentFingerprint = digestOf(path);
        snapshot.documents.push_back(document);
    }
    RAGIndexedChunk declaration;
    declaration.id = digestOf("chunk-a");
    declaration.relativePath = "src/app.py";
    declaration.startLine = 3;
    declaration.endLine = 40;
    declaration.contentFingerprint = digestOf("def main");
    declaration.symbolKind = "def";
    declaration.symbolDigest = digestOf("main");
    declaration.isTest = false;
    declaration.isConfiguration = true;
    RAGIndexedChunk lexical;
    lexical.id = digestOf("chunk-b");
    lexical.relativePath = "README.md";
    lexical.startLine = 1;
    lexical.endLine = 12;
    lexical.contentFingerprint = digestOf("readme");
    // symbolDigest stays unset on this chunk, and the round-trip test counts on exactly one such
    // row being NULL.
    lexical.symbolKind = "lexical";
    lexical.isTest = true;
    snapshot.chunks = {declaration, lexical};
    // Digest order has nothing to do with the order of construction, so tests that index chunks[0]
    // or chunks[1] must not assume which of the two chunks they get.
    std::sort(snapshot.chunks.begin(), snapshot.chunks.end(), [](auto& a, auto& b) { return a.id < b.id; });

    // Three terms times two chunks give six postings, with each pair of term and chunk occurring
    // once. That pair is the key by which the postings are sorted.
    for (const auto* term : {"main", "parser", "readme"}) {
        for (const auto& chunk : snapshot.chunks) {
            snapshot.postings.push_back({digestOf(term), chunk.id, 1, RAGPostingField::content});
        }
    }
    // Both special values are set before the sort, while front is "main" in the first chunk and
    // back is "readme" in the second. Afterwards these two postings may stand anywhere in the
    // list.
    snapshot.postings.front().frequency = 2;
    snapshot.postings.back().field = RAGPostingField::definition;
    std::sort(snapshot.postings.begin(), snapshot.postings.end(),
              [](auto& a, auto& b) { return std::tie(a.termDigest, a.chunkID) < std::tie(b.termDigest, b.chunkID); });
    // Both edges leave the same chunk, so the target digest alone decides their order.
    snapshot.edges = {{declaration.id, digestOf("os"), "import", 1}, {declaration.id, digestOf("sys"), "import", 1}};
    std::sort(snapshot.edges.begin(), snapshot.edges.end(), [](auto& a, auto& b) {
        return std::tie(a.sourceChunkID, a.targetDigest) < std::tie(b.sourceChunkID, b.targetDigest);
    });
    return snapshot;
}

// Members are built in the order they are declared and the later ones use the earlier: path needs
// directory, and store needs path and clock. They are destroyed in reverse, so the store is gone
// before its directory is.
class RetrievalIndexTables : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    std::filesystem::path path = directory.path() / "tolvarine.sqlite";
    // Five hours past fixtureTime, so a time taken from the clock cannot be mistaken for the
    // generatedAt that the sample stores.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime + std::chrono::hours(5));
    LocalSQLiteStore store{path.string(), clock};

    // Counts over a connection of its own, so it sees what the store has committed. The table name
    // is joined into the text because SQL parameters can stand for values only, not for names.
    std::int64_t rows(const std::string& table) const {
        return RawDatabase(path).integer("SELECT COUNT(*) FROM " + table + ";");
    }
    // Writes beneath the store, so a test can leave text there that the store itself would not
    // produce. It works whether or not the key already has a row.
    void setMetadata(const std::string& key, const std::string& value) const {
        RawDatabase(path).rows("INSERT OR REPLACE INTO rag_index_metadata (key, value) VALUES (?, ?);", {key, value});
    }
};

// Goes from no rows to a fingerprint without a salt, both of which load as nothing. With the salt
// added the load succeeds although no other metadata row exists, so the remaining fields are not
// required.
TEST_F(RetrievalIndexTables, AnEmptyStoreOrOneWithoutSaltLoadsNothing) {
    EXPECT_EQ(store.loadRAGIndexSnapshot(), std::nullopt);
    setMetadata("fingerprint", "abc");
    EXPECT_EQ(store.loadRAGIndexSnapshot(), std::nullopt);
    setMetadata("salt", "s");
    ASSERT_TRUE(store.loadRAGIndexSnapshot().has_value());
}

// Whole-snapshot equality covers the values. It could not reveal a change in how they are stored,
// so the raw queries pin the text form of digests, lists and times as well.
TEST_F(RetrievalIndexTables, ASnapshotLoadsBackEqualWithDigestsStoredAsLowercaseHex) {
    const auto snapshot = sampleSnapshot();
    store.replaceRAGIndexSnapshot(snapshot);
    EXPECT_EQ(store.loadRAGIndexSnapshot(), snapshot);

    const RawDatabase raw(path);
    // The sample fingerprints each document by the digest of its own path, hence the expected
    // value.
    EXPECT_EQ(raw.text("SELECT content_fingerprint FROM rag_documents WHERE relative_path = 'README.md';"),
              digestOf("README.md").hex());
    EXPECT_EQ(raw.text("SELECT value FROM rag_index_metadata WHERE key = 'degradedReasons';"),
              R"(["Unreadable text file: data/blob.txt","reason with \"quotes\""])");
    EXPECT_EQ(raw.text("SELECT value FROM rag_index_metadata WHERE key = 'generatedAt';"), "2026-03-01T09:00:00Z");
    // A chunk without a declared symbol has NULL, not an empty text.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM rag_chunks WHERE symbol_digest IS NULL;"), 1);
    // Counts the rows that break the stored form and expects none. The hex of a 32-byte digest has
    // 64 characters, and the typeof test also catches a blob, which could otherwise pass the
    // length test with 64 bytes.
    for (const auto& [table, column] : std::vector<std::pair<std::string, std::string>>{
             {"rag_chunks", "id"}, {"rag_postings", "term_digest"}, {"rag_structure_edges", "target_digest"}}) {
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM " + table + " WHERE length(" + column + ") != 64 OR " + column +
                              " != lower(" + column + ") OR typeof(" + column + ") != 'text';"),
                  0)
            << table;
    }
}

TEST_F(RetrievalIndexTables, AnIndexWithEmptyListsStoresTheSevenMetadataRowsOnly) {
    RAGIndexSnapshot empty = sampleSnapshot();
    empty.documents.clear();
    empty.chunks.clear();
    empty.postings.clear();
    empty.edges.clear();
    // The full index goes in first, so the zero counts below show that the old rows were deleted
    // and not merely that no new ones were written.
    store.replaceRAGIndexSnapshot(sampleSnapshot());
    store.replaceRAGIndexSnapshot(empty);
    // The sample fills seven fields that end up as metadata: fingerprint, salt, status,
    // generatedAt, the two file counts and degradedReasons. It leaves skippedFiles alone.
    EXPECT_EQ(rows("rag_index_metadata"), 7);
    for (const auto* table : {"rag_documents", "rag_chunks", "rag_postings", "rag_structure_edges"}) {
        EXPECT_EQ(rows(table), 0) << table;
    }
    EXPECT_EQ(store.loadRAGIndexSnapshot(), empty);
}

// A metadata value that cannot be read costs only its own field: the load must still return a
// snapshot, with a default in that field.
TEST_F(RetrievalIndexTables, MalformedScalarsTakeTheirFallbacks) {
    store.replaceRAGIndexSnapshot(sampleSnapshot());
    // One metadata row to overwrite, and the check to run on the snapshot loaded afterwards.
    struct Case {
        std::string key;
        std::string value;
        std::function<void(const RAGIndexSnapshot&)> check;
    };
    // Counts must parse as a whole: "12a" and "+-12" give 0, while "+12" gives 12 and "-3" is kept
    // as -3. The twenty-digit number exceeds 64 bits and gives 0, not the largest value. An
    // unreadable time becomes the clock's now. "finished" falls back to incomplete, which is also
    // what the sample stored, so the "complete" case shows that the row is really read. A list
    // with one unusable element, such as the 2 after "a", is dropped whole.
    const std::vector<Case> cases = {
        {"status", "finished", [](auto& s) { EXPECT_EQ(s.status, RAGRetrievalStatus::incomplete); }},
        {"status", "complete", [](auto& s) { EXPECT_EQ(s.status, RAGRetrievalStatus::complete); }},
        {"generatedAt", "yesterday", [&](auto& s) { EXPECT_EQ(s.generatedAt, clock->now()); }},
        {"scannedFileCount", "12a", [](auto& s) { EXPECT_EQ(s.scannedFileCount, 0); }},
        {"scannedFileCount", "+12", [](auto& s) { EXPECT_EQ(s.scannedFileCount, 12); }},
        {"scannedFileCount", "+-12", [](auto& s) { EXPECT_EQ(s.scannedFileCount, 0); }},
        {"skippedFileCount", "-3", [](auto& s) { EXPECT_EQ(s.skippedFileCount, -3); }},
        {"skippedFileCount", "99999999999999999999", [](auto& s) { EXPECT_EQ(s.skippedFileCount, 0); }},
        {"degradedReasons", "{\"a\":1}", [](auto& s) { EXPECT_TRUE(s.degradedReasons.empty()); }},
        {"degradedReasons", "[\"a\", 2]", [](auto& s) { EXPECT_TRUE(s.degradedReasons.empty()); }},
        {"skippedFiles", R"([{"relativePath":"big.txt","reason":"tooLarge"}])",
         [](auto& s) {
             // This well-formed list loads, so the empty results of the two cases after it come
             // from their content: a reason that is not known, and JSON that breaks off.
             EXPECT_EQ(s.skippedFiles, (std::vector<RAGSkippedFile>{{"big.txt", RAGSkipReason::tooLarge}}));
         }},
        {"skippedFiles", R"([{"relativePath":"big.txt","reason":"tooOld"}])",
         [](auto& s) { EXPECT_TRUE(s.skippedFiles.empty()); }},
        {"skippedFiles", "[", [](auto& s) { EXPECT_TRUE(s.skippedFiles.empty()); }},
    };
    // The rows are not reset between cases, so malformed values left under other keys are still
    // there when a later case loads. Each check therefore looks at its own field only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        setMetadata(c.key, c.value);
        const auto loaded = store.loadRAGIndexSnapshot();
        ASSERT_TRUE(loaded);
        c.check(*loaded);
    }
}

// Plants rows that the tables accept but the snapshot's types cannot hold. Such a row is left out
// alone, and the sample's own rows still load.
TEST_F(RetrievalIndexTables, RowsThatCannotBeHeldAreSkippedAndTheRestLoad) {
    const auto snapshot = sampleSnapshot();
    store.replaceRAGIndexSnapshot(snapshot);
    const RawDatabase raw(path);
    // The digest is valid hex, which leaves the language as the reason this row cannot be held.
    raw.exec("INSERT INTO rag_documents VALUES ('x.rb', 'ruby', 1, 0, '" + digestOf("x").hex() + "', 'complete');");
    // The reverse of the row before: a known language with a fingerprint that is no digest.
    raw.exec("INSERT INTO rag_documents VALUES ('y.md', 'markdown', 1, 0, 'not-hex', 'complete');");
    // Both digests are valid here, so the posting is left out because of its field.
    raw.exec("INSERT INTO rag_postings (term_digest, chunk_id, frequency, field) VALUES ('" + digestOf("t").hex() +
             "', '" + digestOf("c").hex() + "', 1, 'title');");
    // An unknown index status does not cost the row. README.md must stay among the documents with
    // the status incomplete, and it is documents[0] because its path sorts first.
    raw.exec("UPDATE rag_documents SET index_status = 'odd' WHERE relative_path = 'README.md';");
    const auto loaded = store.loadRAGIndexSnapshot();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->documents.size(), 2u);
    EXPECT_EQ(loaded->documents[0].indexStatus, RAGRetrievalStatus::incomplete);
    EXPECT_EQ(loaded->postings, snapshot.postings);
}

// A document path may occur once in a snapshot. A repeat makes the save throw, and nothing of the
// new index may remain.
TEST_F(RetrievalIndexTables, ARepeatedDocumentPathFailsTheReplacementAndKeepsThePreviousIndex) {
    const auto previous = sampleSnapshot();
    store.replaceRAGIndexSnapshot(previous);
    // The first salt equals the stored one and the second does not. The second pass also relies on
    // the first having left the previous index whole.
    for (const auto* salt : {"0f3c2b1a-9d8e-4f7a-8b6c-5d4e3f2a1b0c", "another-salt"}) {
        auto repeated = sampleSnapshot(salt);
        // The added document is an exact copy, so it is the repeated path that is refused and not
        // a conflict between two versions of it.
        repeated.documents.push_back(repeated.documents.front());
        EXPECT_THROW(store.replaceRAGIndexSnapshot(repeated), TolvarineError) << salt;
        EXPECT_EQ(store.loadRAGIndexSnapshot(), previous) << salt;
    }
}

// Postings differ from documents here: a repeated pair of term and chunk is no error, and the one
// later in the list wins.
TEST_F(RetrievalIndexTables, RepeatedPostingKeysKeepTheLaterFrequency) {
    auto snapshot = sampleSnapshot();
    auto later = snapshot.postings.front();
    later.frequency = 9;
    snapshot.postings.push_back(later);
    store.replaceRAGIndexSnapshot(snapshot);
    const auto loaded = store.loadRAGIndexSnapshot();
    ASSERT_TRUE(loaded);
    // Builds the expected list: the original first posting and the appended copy go, and the copy
    // with frequency 9 takes the first place. That leaves six postings again, in key order.
    snapshot.postings.erase(snapshot.postings.begin());
    snapshot.postings.pop_back();
    snapshot.postings.insert(snapshot.postings.begin(), later);
    EXPECT_EQ(loaded->postings, snapshot.postings);
}

// Line numbers, frequencies and distances are 64-bit in the snapshot but 32-bit in the tables. A
// value that does not fit must refuse the save, not be cut down to size.
TEST_F(RetrievalIndexTables, AValueOutsideItsThirtyTwoBitColumnRefusesTheWholeReplacement) {
    const auto previous = sampleSnapshot();
    store.replaceRAGIndexSnapshot(previous);
    // Widening to 64 bits before the step keeps the arithmetic from overflowing and gives
    // 2147483648 here and -2147483649 below.
    const std::int64_t above = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    const std::int64_t below = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
    // Each entry spoils one field of an otherwise good snapshot, and together they reach chunks,
    // postings and edges. Two of them hit the last row of a list, where good rows come before the
    // bad one.
    const std::vector<std::function<void(RAGIndexSnapshot&)>> outOfRange = {
        [&](auto& s) { s.chunks[0].startLine = above; },
        [&](auto& s) { s.chunks[1].endLine = below; },
        [&](auto& s) { s.postings.back().frequency = above; },
        [&](auto& s) { s.edges[0].distance = std::numeric_limits<std::int64_t>::min(); },
    };
    for (std::size_t index = 0; index < outOfRange.size(); ++index) {
        for (const auto* salt : {"0f3c2b1a-9d8e-4f7a-8b6c-5d4e3f2a1b0c", "another-salt"}) {
            auto next = sampleSnapshot(salt);
            // A new fingerprint makes a partial save visible: had the metadata been written before
            // the refusal, the comparison with previous would fail.
            next.fingerprint = "changed";
            outOfRange[index](next);
            EXPECT_THROW(store.replaceRAGIndexSnapshot(next), TolvarineError) << index;
            EXPECT_EQ(store.loadRAGIndexSnapshot(), previous) << index;
        }
    }
    // The limits themselves are storable.
    auto edge = sampleSnapshot();
    // The range is inclusive: 2147483647 and -2147483648 are stored and load back unchanged.
    edge.chunks[0].endLine = std::numeric_limits<std::int32_t>::max();
    edge.edges[0].distance = std::numeric_limits<std::int32_t>::min();
    store.replaceRAGIndexSnapshot(edge);
    EXPECT_EQ(store.loadRAGIndexSnapshot(), edge);
}

// The salt stays the same throughout, so this follows the refresh. Triggers log which postings are
// touched, because equality after loading cannot tell a row left alone from one deleted and
// written again.
TEST_F(RetrievalIndexTables, ARefreshRewritesOnlyTheRowsThatDifferAndLeavesExactlyTheSnapshot) {
    const auto previous = sampleSnapshot();
    store.replaceRAGIndexSnapshot(previous);
    const RawDatabase raw(path);
    // Rows another writer left behind: a stray posting, and a stored digest in upper case.
    raw.exec("INSERT INTO rag_postings (term_digest, chunk_id, frequency, field) VALUES ('" + digestOf("stray").hex() +
             "', '" + digestOf("c").hex() + "', 1, 'content');");
    // The upper-case text names the same digest but is a different string, so a comparison of the
    // stored text must see this row as changed.
    raw.exec("UPDATE rag_structure_edges SET target_digest = upper(target_digest) WHERE target_digest = '" +
             previous.edges[0].targetDigest.hex() + "';");
    // Every posting the refresh deletes or writes.
    raw.exec(
        "CREATE TABLE touched (term_digest TEXT, chunk_id TEXT);"
        "CREATE TRIGGER touched_deleted AFTER DELETE ON rag_postings BEGIN "
        "INSERT INTO touched VALUES (old.term_digest, old.chunk_id); END;"
        "CREATE TRIGGER touched_inserted AFTER INSERT ON rag_postings BEGIN "
        "INSERT INTO touched VALUES (new.term_digest, new.chunk_id); END;");
    // Counts the logged events for one posting: 0 if it was left alone, 1 if it was only deleted
    // or only inserted, 2 if it was deleted and inserted again.
    const auto touched = [&](const RAGIndexPosting& posting) {
        return raw.integer("SELECT COUNT(*) FROM touched WHERE term_digest = ? AND chunk_id = ?;",
                           {posting.termDigest.hex(), posting.chunkID.hex()});
    };

    auto next = previous;
    next.fingerprint = digestOf("next").hex();
    next.status = RAGRetrievalStatus::complete;
    next.degradedReasons.clear();
    next.documents[1].size = 99;
    // Removing the third posting keeps the first two in their places, so next.postings[1] is still
    // an unchanged posting that the refresh has no reason to touch.
    next.postings.erase(next.postings.begin() + 2);
    next.postings[0].frequency = 1;
    next.chunks[0].symbolKind.reset();
    store.replaceRAGIndexSnapshot(next);

    EXPECT_EQ(store.loadRAGIndexSnapshot(), next);
    EXPECT_EQ(touched(next.postings[1]), 0);
    // Only the two digests of this posting are used for the lookup. One event means that the stray
    // row was deleted and not written back.
    EXPECT_EQ(touched({digestOf("stray"), digestOf("c"), 1, RAGPostingField::content}), 1);
    // Loading skips rows it cannot hold, so the row count is needed as well to show that nothing
    // is left over in the table.
    EXPECT_EQ(rows("rag_postings"), static_cast<std::int64_t>(next.postings.size()));
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM rag_structure_edges WHERE target_digest != lower(target_digest);"), 0);
    EXPECT_EQ(raw.integrityCheck(), "ok");
}

// A failure in the middle of the save must undo the rows already changed, and the database's own
// message must reach the caller.
TEST_F(RetrievalIndexTables, AFailingWriteRollsBackToThePreviousIndexWhetherRefreshedOrReplaced) {
    const auto previous = sampleSnapshot();
    store.replaceRAGIndexSnapshot(previous);
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON rag_structure_edges BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    for (const auto* salt : {"0f3c2b1a-9d8e-4f7a-8b6c-5d4e3f2a1b0c", "another-salt"}) {
        auto next = sampleSnapshot(salt);
        // Without a changed target a refresh could find every edge already stored and insert none,
        // and the trigger would not fire. The new digest makes at least one insert necessary.
        next.edges[0].targetDigest = digestOf("json");
        std::sort(next.edges.begin(), next.edges.end(), [](auto& a, auto& b) {
            return std::tie(a.sourceChunkID, a.targetDigest) < std::tie(b.sourceChunkID, b.targetDigest);
        });
        // Dropping a document gives the save a deletion that has to be undone too.
        next.documents.pop_back();
        try {
            store.replaceRAGIndexSnapshot(next);
            // Records the failure without leaving the test, so the stored index is still compared
            // and the second salt still tried.
            ADD_FAILURE() << "the replacement succeeded";
        } catch (const TolvarineError& error) {
            EXPECT_EQ(std::string(error.what()), "disk says no");
        }
        EXPECT_EQ(store.loadRAGIndexSnapshot(), previous) << salt;
    }
}

// Writes through a store from the opener, then reads through the fixture's store, which was
// already open on the file, and through another call of the opener.
TEST_F(RetrievalIndexTables, TheOpenerGivesAStoreOfItsOwnOnThePath) {
    const auto opener = LocalSQLiteStore::ragIndexStoreOpener();
    opener(path.string())->replaceRAGIndexSnapshot(sampleSnapshot());
    EXPECT_EQ(store.loadRAGIndexSnapshot(), sampleSnapshot());
    EXPECT_EQ(opener(path.string())->loadRAGIndexSnapshot(), sampleSnapshot());
}

TEST_F(RetrievalIndexTables, RowsAddedByRefreshesLoadSortedAndLaterRefreshesStayExact) {
    // Each refresh adds rows among the old ones and removes others.
    auto snapshot = sampleSnapshot();
    store.replaceRAGIndexSnapshot(snapshot);
    // Each round adds six postings and removes one, so their number goes 6, 11, 16, 21, 26, while
    // the edges grow from two to six. The digests of the new rows scatter them among the old ones.
    for (int round = 0; round < 4; ++round) {
        for (int term = 0; term < 6; ++term) {
            const auto chunk = snapshot.chunks[static_cast<std::size_t>(term % 2)].id;
            snapshot.postings.push_back({digestOf("round " + std::to_string(round) + " term " + std::to_string(term)),
                                         chunk, 1, RAGPostingField::content});
        }
        // The new postings are still at the end, so the one erased here is the first of the
        // previous round's order and therefore a row already in the database.
        snapshot.postings.erase(snapshot.postings.begin());
        std::sort(snapshot.postings.begin(), snapshot.postings.end(), [](auto& a, auto& b) {
            return std::tie(a.termDigest, a.chunkID) < std::tie(b.termDigest, b.chunkID);
        });
        snapshot.edges.push_back({snapshot.chunks[1].id, digestOf("module " + std::to_string(round)), "import", 1});
        std::sort(snapshot.edges.begin(), snapshot.edges.end(), [](auto& a, auto& b) {
            return std::tie(a.sourceChunkID, a.targetDigest) < std::tie(b.sourceChunkID, b.targetDigest);
        });
        store.replaceRAGIndexSnapshot(snapshot);
        // The snapshot was sorted before it was saved, so equality shows that rows load in key
        // order, however late they were inserted.
        EXPECT_EQ(store.loadRAGIndexSnapshot(), snapshot) << round;
        EXPECT_EQ(rows("rag_postings"), static_cast<std::int64_t>(snapshot.postings.size())) << round;
    }
    EXPECT_EQ(RawDatabase(path).integrityCheck(), "ok");
}

TEST_F(RetrievalIndexTables, IndexTablesOfTheOlderLayoutAreDroppedOnOpeningWithTheReasonLeftForTheNextBuild) {
    store.replaceRAGIndexSnapshot(sampleSnapshot());
    EXPECT_TRUE(store.droppedIndexReasons().empty());
    const RawDatabase raw(path);
    // A table outside the index, to show that dropping the old layout leaves other data in place.
    raw.exec("CREATE TABLE kept (value TEXT); INSERT INTO kept VALUES ('stays');");
    raw.exec(olderIndexLayoutScript());
    // Makes sure that the script really replaced the tables. If the current layout were still
    // there, the rest of the test would prove nothing.
    ASSERT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_schema WHERE sql LIKE '%WITHOUT ROWID%';"), 0);

    // The old layout is dealt with while a store opens, so the test needs a new one: the fixture's
    // store was opened before the script ran.
    LocalSQLiteStore reopened(path.string(), clock);
    EXPECT_EQ(reopened.loadRAGIndexSnapshot(), std::nullopt);
    EXPECT_FALSE(reopened.loadRAGIndexHead());
    // One entry is expected although more than one table was replaced.
    const std::vector<std::string> reason = {std::string(LocalSQLiteStore::olderIndexLayoutReason)};
    EXPECT_EQ(reopened.droppedIndexReasons(), reason);
    // The five tables are the metadata and the four lists. In LIKE an underscore matches any
    // single character, which does no harm to this count.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name LIKE 'rag_%' AND sql LIKE "
                          "'%WITHOUT ROWID%';"),
              5);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'index' AND name LIKE 'rag_%_idx';"), 3);
    for (const auto* table : {"rag_documents", "rag_chunks", "rag_postings", "rag_structure_edges"}) {
        EXPECT_EQ(rows(table), 0) << table;
    }
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM kept;"), 1);
    EXPECT_EQ(reopened.schemaVersion(), 6);
    // Opened again, nothing more is dropped; the reason stays until an index is stored.
    EXPECT_EQ(LocalSQLiteStore(path.string(), clock).droppedIndexReasons(), reason);
    reopened.replaceRAGIndexSnapshot(sampleSnapshot());
    EXPECT_EQ(reopened.loadRAGIndexSnapshot(), sampleSnapshot());
    EXPECT_TRUE(reopened.droppedIndexReasons().empty());
    EXPECT_EQ(raw.integrityCheck(), "ok");
}

}  // namespace
