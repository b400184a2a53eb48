/*
 * Checks what opening a store does to rows that older builds wrote. Each test plants rows through
 * a raw connection, constructs a LocalSQLiteStore, whose constructor performs the rewrite, and
 * then reads the rows back both through the store and directly. A fixed clock makes rewrites
 * visible: a rewritten row carries the clock's time, while an untouched one keeps the old stamp it
 * was planted with. The successful cases also open the store again to show that a second pass
 * changes nothing. The failing cases require the whole upgrade to be undone, including the schema
 * version, new tables and rows that were valid.
 */
#include "FixedClock.hpp"
#include "store/LocalSQLiteStore.hpp"

#include "ConnectionCapture.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <tuple>

using namespace tolvarine;
using namespace tolvarine::test;
using namespace std::chrono;

namespace {

// Lies years before the fixture time, so an updated_at still equal to it proves that the row was
// not rewritten.
const std::string oldTime = "2020-01-01T00:00:00Z";

/// A prompt assembly as older builds stored it: both prompt texts, no fingerprint.
std::string legacyPromptAssembly(const Uuid& id, const std::string& prompt) {
    // The prompt appears twice, alone and at the end of the assembled text, so both keys have to
    // go. The state claims the prompt is ready, which can't hold once its text is removed; the
    // scrub is expected to change it.
    Json row = {{"id", id.text()},
                {"taskID", Uuid::random().text()},
                {"originalPrompt", prompt},
                {"assembledPrompt", "You are running inside Tolvarine.\n\nOriginal request:\n" + prompt},
                {"evidenceIDs", Json::array()},
                {"evidenceCount", 0},
                {"persistenceState", "readyInCurrentProcess"},
                {"createdAt", "2025-11-02T10:00:00Z"}};
    return json::dump(row);
}

/// A context pack as older builds stored it: evidence with excerpts, no retrieval keys.
std::string legacyContextPack(const Uuid& id, const std::string& excerpt, int items = 2) {
    // Created as an array from the start, so that zero items would still encode as an empty list
    // and not as null.
    Json evidence = Json::array();
    for (int i = 0; i < items; ++i) {
        evidence.push_back({{"id", Uuid::random().text()},
                            {"title", "README.md"},
                            {"excerpt", excerpt},
                            {"source",
                             {{"label", "project file"},
                              {"path", "README.md"},
                              {"collectedAt", "2025-11-02T10:00:00Z"},
                              {"trustTier", "currentFileFact"}}},
                            {"tokenEstimate", 40},
                            {"stale", false},
                            {"redactionStatus", "clean"}});
    }
    // Has no retrievalStatus, which is why the scrubbed row is expected to gain the value
    // "legacy".
    Json row = {{"id", id.text()},
                {"taskID", Uuid::random().text()},
                {"generatedAt", "2025-11-02T10:00:00Z"},
                {"tokenBudget", 12000},
                {"evidence", evidence}};
    return json::dump(row);
}

struct PrivacyScrubs : ::testing::Test {
    TemporaryDirectory folder;
    // Initialised from folder, so it must stay declared after it: members are constructed in
    // declaration order. GoogleTest builds a new fixture for each test, so no database is shared
    // between tests.
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";

    /// A database as an older build left it: the two tables and the given rows, version 3.
    void writeOlderDatabase(const std::vector<std::pair<std::string, std::string>>& assemblies,
                            const std::vector<std::pair<std::string, std::string>>& packs) const {
        // The connection lives only as long as this call, so the store later opens a file that no
        // setup connection still holds.
        RawDatabase raw(path);
        raw.exec(
            "CREATE TABLE prompt_assemblies (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT "
            "NOT NULL); CREATE TABLE context_packs (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, "
            "updated_at TEXT NOT NULL); PRAGMA user_version = 3;");
        for (const auto& [id, payload] : assemblies) raw.insertDocument("prompt_assemblies", id, payload, oldTime);
        for (const auto& [id, payload] : packs) raw.insertDocument("context_packs", id, payload, oldTime);
    }

    /// A transcript table as an older build left it, with the given rows (id, payload, updated_at).
    void writeOlderTranscripts(const std::vector<std::tuple<std::string, std::string, std::string>>& rows,
                               const std::string& table = "codex_app_server_transcripts") const {
        RawDatabase raw(path);
        // IF NOT EXISTS allows this to add to a database that writeOlderDatabase has already made,
        // leaving its rows and version alone. The table name is joined into the SQL because SQLite
        // can bind values but not identifiers.
        raw.exec("CREATE TABLE IF NOT EXISTS " + table +
                 " (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT NOT NULL);");
        for (const auto& [id, payload, updatedAt] : rows) raw.insertDocument(table, id, payload, updatedAt);
    }

    // Reads the stored text through a short-lived connection of its own, bypassing the store's
    // decoding. A missing row makes text() throw, so a row lost in the scrub fails the test
    // instead of comparing as empty.
    std::string payloadOf(const std::string& table, const Uuid& id) const {
        return RawDatabase(path).text("SELECT payload FROM " + table + " WHERE id = ?;", {id.text()});
    }
    std::string updatedAtOf(const std::string& table, const Uuid& id) const {
        return RawDatabase(path).text("SELECT updated_at FROM " + table + " WHERE id = ?;", {id.text()});
    }
};

// The fingerprint has to be computed from the original prompt before that text is dropped, since
// the row holds nothing else to derive it from.
TEST_F(PrivacyScrubs, OlderPromptAssembliesLoseTheirTextsOnce) {
    const auto id = Uuid::random();
    writeOlderDatabase({{id.text(), legacyPromptAssembly(id, "Rotate the deploy key in staging")}}, {});
    // Shared with the store and kept here, so that the second open can run at a later time.
    auto clock = std::make_shared<test::FixedClock>(fixtureTime);
    {
        LocalSQLiteStore store(path.string(), clock);
        const auto fetched = store.fetchPromptAssemblies();
        ASSERT_EQ(fetched.size(), 1u);
        EXPECT_EQ(fetched[0].id, id);
        EXPECT_EQ(fetched[0].promptFingerprint, PromptPrivacy::fingerprint("Rotate the deploy key in staging"));
        EXPECT_TRUE(fetched[0].originalPrompt.empty());
    }
    // Parsed from the raw payload because a decoded object shows an empty string and a missing key
    // alike; here the keys themselves must be gone.
    const auto scrubbed = json::parse(payloadOf("prompt_assemblies", id));
    EXPECT_FALSE(scrubbed.contains("originalPrompt"));
    EXPECT_FALSE(scrubbed.contains("assembledPrompt"));
    EXPECT_EQ(scrubbed["persistenceState"], "needsReassembly");
    EXPECT_EQ(scrubbed["promptFingerprint"], PromptPrivacy::fingerprint("Rotate the deploy key in staging"));
    EXPECT_EQ(updatedAtOf("prompt_assemblies", id), "2026-03-01T09:00:00Z");

    // Later opens find nothing to change.
    clock->advance(1h);
    { LocalSQLiteStore store(path.string(), clock); }
    // A second rewrite would have stamped 10:00:00Z, one hour after the first, so the unchanged
    // 09:00:00Z shows that the row was skipped.
    EXPECT_EQ(updatedAtOf("prompt_assemblies", id), "2026-03-01T09:00:00Z");
    EXPECT_EQ(json::parse(payloadOf("prompt_assemblies", id)), scrubbed);
}

// Puts an older pack and a current one in the same table, to show that the scrub decides row by
// row.
TEST_F(PrivacyScrubs, OlderContextPacksLoseTheirExcerptsAndCurrentOnesAreLeftAlone) {
    const auto legacyID = Uuid::random();
    const auto current = makeContextPack(Uuid::random(), 2);
    writeOlderDatabase({}, {{legacyID.text(), legacyContextPack(legacyID, "password rotation notes")},
                            {current.id.text(), json::dump(json::encode(current))}});
    {
        LocalSQLiteStore store(path.string(), std::make_shared<test::FixedClock>(fixtureTime));
        EXPECT_EQ(store.fetchContextPacks().size(), 2u);
        // The planted database was at version 3; a successful open leaves it at 6. The failing
        // cases below expect it to remain 3.
        EXPECT_EQ(store.schemaVersion(), 6);
    }
    const auto scrubbed = json::parse(payloadOf("context_packs", legacyID));
    for (const auto& item : scrubbed["evidence"]) {
        EXPECT_FALSE(item.contains("excerpt"));
        // Both items were planted with the same excerpt, so both must end up with the same
        // fingerprint, taken from the excerpt's text.
        EXPECT_EQ(item["contentFingerprint"], PromptPrivacy::fingerprint("password rotation notes"));
    }
    EXPECT_EQ(scrubbed["retrievalStatus"], "legacy");
    EXPECT_EQ(updatedAtOf("context_packs", legacyID), "2026-03-01T09:00:00Z");
    // Still the planted stamp: a pack already in the current form must not be written again, even
    // with identical content.
    EXPECT_EQ(updatedAtOf("context_packs", current.id), oldTime);
}

// Both tables exist but hold no rows, so the upgrade must cope with having nothing to rewrite.
TEST_F(PrivacyScrubs, AnEmptyDatabaseOpens) {
    writeOlderDatabase({}, {});
    LocalSQLiteStore store(path.string());
    EXPECT_TRUE(store.fetchContextPacks().empty());
    EXPECT_TRUE(store.fetchPromptAssemblies().empty());
}

// The bad payload is JSON cut off in the middle. One such row must stop the upgrade for the valid
// rows too, so that the database is never left half scrubbed.
TEST_F(PrivacyScrubs, OneUndecodableRowKeepsTheWholeDatabaseAsItWas) {
    const auto assemblyID = Uuid::random();
    const auto packID = Uuid::random();
    const auto badID = Uuid::random();
    writeOlderDatabase({{assemblyID.text(), legacyPromptAssembly(assemblyID, "kept until the row is repaired")}},
                       {{packID.text(), legacyContextPack(packID, "also kept")}, {badID.text(), "{\"taskID\": 12"}});
    const auto before = test::readFile(path);
    // Opened twice because the first failure must leave the database in a state from which the
    // next attempt fails in the same way, not one that looks already upgraded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(LocalSQLiteStore(path.string()), JsonDecodeError);
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version;"), 3);
    // Each TEXT primary key brings an automatic index, so 2 tables + 2 indexes = 4. A table left
    // behind by the failed upgrade would raise the count.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master;"), 4);  // two tables and their key indexes
    EXPECT_NE(payloadOf("prompt_assemblies", assemblyID).find("kept until the row is repaired"), std::string::npos);
    EXPECT_EQ(updatedAtOf("context_packs", packID), oldTime);

    // Once the row is repaired the store opens and scrubs everything.
    raw.exec("DELETE FROM context_packs WHERE id = '" + badID.text() + "';");
    // The raw connection is still open beside the store, but its statements are finished and it
    // has no transaction open, so it holds no lock that would block the rewrite.
    LocalSQLiteStore store(path.string());
    EXPECT_EQ(payloadOf("prompt_assemblies", assemblyID).find("kept until the row is repaired"), std::string::npos);
}

// Here each row decodes and the failure comes from a write, so the upgrade has already begun
// changing the database when it stops.
TEST_F(PrivacyScrubs, AForcedFailureLateInTheScriptRollsBackEarlierRewrites) {
    const auto assemblyID = Uuid::random();
    const auto packID = Uuid::random();
    writeOlderDatabase({{assemblyID.text(), legacyPromptAssembly(assemblyID, "rewritten first")}},
                       {{packID.text(), legacyContextPack(packID, "rewritten second")}});
    // The trigger fires on UPDATE alone, so it relies on packs being rewritten that way.
    // RAISE(ABORT) undoes just the current statement and leaves the transaction open; rewrites
    // made before it disappear only if the store rolls back.
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse_pack_rewrite BEFORE UPDATE ON context_packs BEGIN SELECT RAISE(ABORT, 'forced "
        "failure'); END;");
    try {
        LocalSQLiteStore store(path.string());
        FAIL() << "opened despite the failing rewrite";
    } catch (const TolvarineError& error) {
        // The trigger's own message must arrive unchanged in the error's description.
        EXPECT_EQ(error.description(), "forced failure");
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version;"), 3);
    EXPECT_NE(payloadOf("prompt_assemblies", assemblyID).find("rewritten first"), std::string::npos);
    // Counting tables only leaves out the two key indexes and the trigger, which would otherwise
    // make it 5. The result of 2 shows that no table created by the upgrade remains.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table';"), 2);
}

TEST_F(PrivacyScrubs, AFullDatabaseDuringTheScriptRollsBackEverything) {
    // Two hundred minimal rows of an older form each grow when written in the current form.
    std::vector<std::pair<std::string, std::string>> assemblies;
    // Each payload is just two bytes, so nearly everything the current form adds has to find new
    // room in the file.
    for (int i = 0; i < 200; ++i) assemblies.emplace_back(Uuid::random().text(), "{}");
    writeOlderDatabase(assemblies, {});
    // Measured after the rows are written, so the limit below is relative to the size the file
    // already has.
    const auto pages = RawDatabase(path).integer("PRAGMA page_count;");
    const auto before = RawDatabase(path).rows("SELECT id, payload, updated_at FROM prompt_assemblies ORDER BY id;");
    {
        // Leaves room for two more pages, too few for 200 growing rows. SQLite keeps
        // max_page_count per connection and not in the file, so the limit doesn't affect the store
        // opened at the end.
        ConnectionCapture limit("PRAGMA max_page_count = " + std::to_string(pages + 2) + ";");
        try {
            LocalSQLiteStore store(path.string());
            FAIL() << "the rewrites fit";
        } catch (const TolvarineError& error) {
            // This is SQLite's standard text for SQLITE_FULL; any other error would mean that the
            // test failed for a different reason.
            EXPECT_EQ(error.description(), "database or disk is full");
        }
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.integrityCheck(), "ok");
    EXPECT_EQ(raw.integer("PRAGMA user_version;"), 3);
    // Both queries sort by id, which makes the comparison independent of the order in which rows
    // are stored.
    EXPECT_EQ(raw.rows("SELECT id, payload, updated_at FROM prompt_assemblies ORDER BY id;"), before);
    // With the limit gone the same file opens, so the failed attempt did no lasting damage and
    // even "{}" rows decode.
    LocalSQLiteStore store(path.string());
    EXPECT_EQ(store.fetchPromptAssemblies().size(), 200u);
}

TEST_F(PrivacyScrubs, OlderCodexTranscriptsLoseTheirEntriesAndRawErrorsOnce) {
    // As an older build wrote it: every entry and the raw error message, no usage or cost keys.
    auto legacy =
        makeTranscript(Uuid::random(), 10, "Reading Retry.swift", "token rejected: sk-live-0123456789abcdefghijkl");
    // Starts from the current encoding and removes the two keys that the older form lacked, so the
    // rest of the document follows the encoder.
    Json legacyDocument = json::encode(legacy);
    legacyDocument.erase("reportedTokenUsage");
    legacyDocument.erase("reportedCost");
    // Makes sure there are entries to lose; the empty list expected later would otherwise prove
    // nothing.
    ASSERT_EQ(legacyDocument["entries"].size(), 23u);
    // Already in stored form, and older than the legacy row.
    const auto current = LocalSQLiteStore::storedTranscript(makeTranscript(Uuid::random(), 1, "x", "boom"));
    const std::string currentPayload = json::dump(json::encode(current));
    writeOlderDatabase({}, {});
    // The legacy row is stamped June 2020 and the current one January 2020. Rewriting moves the
    // legacy stamp to 2026, so it stays the newer of the two and is expected first in every fetch.
    writeOlderTranscripts({{legacy.id.text(), json::dump(legacyDocument), "2020-06-01T00:00:00Z"},
                           {current.id.text(), currentPayload, oldTime}});

    auto clock = std::make_shared<test::FixedClock>(fixtureTime);
    {
        LocalSQLiteStore store(path.string(), clock);
        const auto fetched = store.fetchCodexAppServerTranscripts();
        ASSERT_EQ(fetched.size(), 2u);
        EXPECT_EQ(fetched[0], legacy.structuralPersistenceCopy());
        EXPECT_EQ(fetched[1], current);
    }
    const auto scrubbed = payloadOf("codex_app_server_transcripts", legacy.id);
    EXPECT_EQ(json::parse(scrubbed)["entries"], Json::array());
    // The raw message is replaced by a fixed prefix and its fingerprint, so equal errors can still
    // be matched without their text.
    EXPECT_EQ(json::parse(scrubbed)["errorMessage"],
              "failure-fingerprint:" + PromptPrivacy::fingerprint(*legacy.errorMessage));
    EXPECT_EQ(updatedAtOf("codex_app_server_transcripts", legacy.id), "2026-03-01T09:00:00Z");
    // Compared as text and not as parsed JSON, so even a change in key order or formatting would
    // count as a rewrite.
    EXPECT_EQ(payloadOf("codex_app_server_transcripts", current.id), currentPayload);
    EXPECT_EQ(updatedAtOf("codex_app_server_transcripts", current.id), oldTime);

    // Later opens change nothing: the fingerprint is not fingerprinted again, and the order stays.
    clock->advance(1h);
    {
        LocalSQLiteStore store(path.string(), clock);
        const auto fetched = store.fetchCodexAppServerTranscripts();
        ASSERT_EQ(fetched.size(), 2u);
        EXPECT_EQ(fetched[0].id, legacy.id);
    }
    EXPECT_EQ(payloadOf("codex_app_server_transcripts", legacy.id), scrubbed);
    EXPECT_EQ(updatedAtOf("codex_app_server_transcripts", legacy.id), "2026-03-01T09:00:00Z");
    EXPECT_EQ(updatedAtOf("codex_app_server_transcripts", current.id), oldTime);
}

// The same contract for the Claude table, whose rows are planted with the encoder's full output
// and no keys removed.
TEST_F(PrivacyScrubs, OlderClaudeTranscriptsLoseTheirEntriesAndRawErrorsOnce) {
    const std::string table = "claude_code_session_transcripts";
    // As an older build would have written it: every entry and the raw error message.
    const auto legacy = makeClaudeTranscript(Uuid::random(), 10, "Reading Retry.swift",
                                             "Claude Code reported a terminal error. sk-live-0123456789abcdefghijkl");
    ASSERT_EQ(legacy.entries.size(), 23u);
    const auto current = LocalSQLiteStore::storedTranscript(makeClaudeTranscript(Uuid::random(), 1, "x", "boom"));
    const std::string currentPayload = json::dump(json::encode(current));
    writeOlderDatabase({}, {});
    writeOlderTranscripts({{legacy.id.text(), json::dump(json::encode(legacy)), "2020-06-01T00:00:00Z"},
                           {current.id.text(), currentPayload, oldTime}},
                          table);

    auto clock = std::make_shared<test::FixedClock>(fixtureTime);
    {
        LocalSQLiteStore store(path.string(), clock);
        const auto fetched = store.fetchClaudeCodeSessionTranscripts();
        ASSERT_EQ(fetched.size(), 2u);
        EXPECT_EQ(fetched[0], legacy.structuralPersistenceCopy());
        EXPECT_EQ(fetched[1], current);
    }
    const auto scrubbed = payloadOf(table, legacy.id);
    EXPECT_EQ(json::parse(scrubbed)["entries"], Json::array());
    // Searches the whole payload, so the token may not survive under any key, not just in
    // errorMessage.
    EXPECT_EQ(scrubbed.find("sk-live"), std::string::npos);
    EXPECT_EQ(updatedAtOf(table, legacy.id), "2026-03-01T09:00:00Z");
    EXPECT_EQ(payloadOf(table, current.id), currentPayload);
    EXPECT_EQ(updatedAtOf(table, current.id), oldTime);

    // Later opens change nothing: the fingerprint is not fingerprinted again.
    clock->advance(1h);
    { LocalSQLiteStore store(path.string(), clock); }
    EXPECT_EQ(payloadOf(table, legacy.id), scrubbed);
    EXPECT_EQ(updatedAtOf(table, legacy.id), "2026-03-01T09:00:00Z");
}

// The bad row is valid JSON with a status that doesn't decode, unlike the cut-off text used for
// packs. A failure among the transcripts must also undo the rewrite of prompt assemblies.
TEST_F(PrivacyScrubs, AnUndecodableTranscriptKeepsTheWholeDatabaseAsItWas) {
    const auto assemblyID = Uuid::random();
    const auto legacy = makeTranscript(Uuid::random(), 3, "kept until the row is repaired");
    Json unknownStatus = json::encode(makeTranscript(Uuid::random(), 0));
    unknownStatus["status"] = "paused";
    writeOlderDatabase({{assemblyID.text(), legacyPromptAssembly(assemblyID, "rewritten first")}}, {});
    writeOlderTranscripts({{legacy.id.text(), json::dump(json::encode(legacy)), oldTime},
                           {unknownStatus["id"].get<std::string>(), json::dump(unknownStatus), oldTime}});
    const auto before =
        RawDatabase(path).rows("SELECT id, payload, updated_at FROM codex_app_server_transcripts ORDER BY id;");

    EXPECT_THROW(LocalSQLiteStore(path.string()), JsonDecodeError);
    RawDatabase raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version;"), 3);
    EXPECT_NE(payloadOf("prompt_assemblies", assemblyID).find("rewritten first"), std::string::npos);
    EXPECT_EQ(raw.rows("SELECT id, payload, updated_at FROM codex_app_server_transcripts ORDER BY id;"), before);
    // Two tables come from writeOlderDatabase and one from writeOlderTranscripts; a fourth would
    // be left over from the failed upgrade.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table';"), 3);
}

}  // namespace
