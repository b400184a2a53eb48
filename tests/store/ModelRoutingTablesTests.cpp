/*
 * Checks how the store keeps role bindings, project settings, endpoints and sealed conversations
 * in a real SQLite file. Saves and fetches go through the store, while RawDatabase works on the
 * same file to count rows, plant rows the store would not write, or add triggers that refuse
 * inserts. The tables differ in what a save replaces: a binding displaces the other rows of its
 * role, settings displace the whole table, and endpoints and conversations displace the row with
 * the same key. The last test sends several kinds of record through one batch and makes one of
 * them fail.
 */
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"
#include "store/SaveBatchError.hpp"

#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "models/EncryptedConversationVault.hpp"
#include "models/ProjectModelSettings.hpp"
#include "models/RoleModelBinding.hpp"
#include "models/UserModelEndpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

class ModelRoutingTables : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    std::filesystem::path path = directory.path() / "tolvarine.sqlite";
    LocalSQLiteStore store{path.string()};

    // Counts without decoding, so leftover rows show up even if a fetch could not read them. The
    // table name is pasted into the SQL and has to be a plain identifier.
    std::int64_t rows(const std::string& table) const {
        return RawDatabase(path).integer("SELECT COUNT(*) FROM " + table + ";");
    }
};

// Draws a new id on each call, so two bindings for one role share no key and replacing the older
// one has to go by role.
RoleModelBinding binding(AgentRole role, std::optional<std::string> target) {
    return RoleModelBinding::make(Uuid::random(), role, std::move(target), fixtureTime);
}

// Ids are random, so the fetch order cannot be written down in advance; both sides of a comparison
// go through this. The vector is taken by value and the caller's copy stays as it was.
std::vector<RoleModelBinding> sorted(std::vector<RoleModelBinding> bindings) {
    std::ranges::sort(bindings, {}, [](const RoleModelBinding& b) { return b.id.text(); });
    return bindings;
}

TEST_F(ModelRoutingTables, ABindingReplacesOnlyTheOtherRowsOfItsRole) {
    const auto planner = binding(AgentRole::planner, "builtin:codexCLI:gpt-5:planner");
    const auto oldReviewer = binding(AgentRole::reviewer, "custom:one");
    store.saveRoleModelBinding(planner);
    store.saveRoleModelBinding(oldReviewer);

    // A binding without a target is still a row of its own; it takes the old reviewer's place and
    // does not merely clear the role.
    const auto newReviewer = binding(AgentRole::reviewer, std::nullopt);
    store.saveRoleModelBinding(newReviewer);
    // Saving the same binding twice must change nothing: the count stays at 2, one planner and one
    // reviewer.
    store.saveRoleModelBinding(newReviewer);
    EXPECT_EQ(sorted(store.fetchRoleModelBindings()), sorted({planner, newReviewer}));
    EXPECT_EQ(rows("role_model_bindings"), 2);
}

TEST_F(ModelRoutingTables, ARowKeyedApartFromItsDocumentStillLeavesOneBindingPerRole) {
    const auto stored = binding(AgentRole::chief, "custom:old");
    // The row key is "stray-key" while the document inside carries stored.id, a mismatch that has
    // to be planted by hand.
    RawDatabase(path).insertDocument("role_model_bindings", "stray-key", json::dump(json::encode(stored)));
    // Reuses the id inside the stray document. A save that looked only at row keys, or that spared
    // documents with the id being saved, would leave two chief bindings.
    const auto replacement = RoleModelBinding{stored.id, AgentRole::chief, "custom:new", fixtureTime};
    store.saveRoleModelBinding(replacement);
    EXPECT_EQ(store.fetchRoleModelBindings(), std::vector{replacement});
}

TEST_F(ModelRoutingTables, AFailedBindingSaveKeepsThePreviousBindingOfTheRole) {
    const auto previous = binding(AgentRole::implementer, "custom:previous");
    store.saveRoleModelBinding(previous);
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON role_model_bindings BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // The refused insert must also undo the removal of the role's earlier row, or the role would
    // end up with no binding.
    EXPECT_ANY_THROW(store.saveRoleModelBinding(binding(AgentRole::implementer, "custom:next")));
    EXPECT_EQ(store.fetchRoleModelBindings(), std::vector{previous});
}

TEST_F(ModelRoutingTables, SettingsKeepOneRowAndReplaceAnUnreadableOne) {
    // The id is a number and the other fields are absent, so the document cannot be decoded and
    // the fetch throws.
    RawDatabase(path).insertDocument("project_model_settings", "broken", "{\"id\": 3}");
    EXPECT_ANY_THROW(store.fetchProjectModelSettings());

    const auto first = ProjectModelSettings::make(Uuid::random(), 10, 100'000, fixtureTime);
    // This save has to clear the broken row without decoding it, otherwise one bad document would
    // block the settings for good.
    store.saveProjectModelSettings(first);
    const auto second = ProjectModelSettings::make(Uuid::random(), 30, 200'000, fixtureTime);
    store.saveProjectModelSettings(second);
    store.saveProjectModelSettings(second);
    EXPECT_EQ(store.fetchProjectModelSettings(), std::vector{second});
    EXPECT_EQ(rows("project_model_settings"), 1);
}

TEST_F(ModelRoutingTables, AStoredSettingsDocumentIsReadUnclamped) {
    // Inserted raw, so the values 0 and 12 never pass through ProjectModelSettings::make. The
    // fetch must return them as stored.
    RawDatabase(path).insertDocument("project_model_settings", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                                     R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","maximumConversationTurns":0,)"
                                     R"("maximumConversationBytes":12,"updatedAt":"2026-03-01T09:00:00Z"})");
    const auto fetched = store.fetchProjectModelSettings();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].maximumConversationTurns, 0);
    EXPECT_EQ(fetched[0].maximumConversationBytes, 12);
}

TEST_F(ModelRoutingTables, EndpointsAreSavedFetchedAndDeleted) {
    const auto endpoint = UserModelEndpoint::make({.id = Uuid::random(),
                                                   .provider = ModelProvider::deepSeek,
                                                   .displayName = "DeepSeek",
                                                   .modelID = "deepseek-chat",
                                                   .baseURL = "https://api.deepseek.com"});
    store.saveUserModelEndpoint(endpoint);
    store.saveUserModelEndpoint(endpoint);
    EXPECT_EQ(store.fetchUserModelEndpoints(), std::vector{endpoint});
    // The row key is the id's text form, exactly as Uuid::text() gives it.
    EXPECT_EQ(RawDatabase(path).text("SELECT id FROM user_model_endpoints;"), endpoint.id.text());

    store.deleteUserModelEndpoint(endpoint.id);
    // Deleting an id that is no longer there must pass without an error.
    store.deleteUserModelEndpoint(endpoint.id);
    EXPECT_TRUE(store.fetchUserModelEndpoints().empty());
}

TEST_F(ModelRoutingTables, SealedHistoriesAreKeptPerSessionWithoutTheirText) {
    // A distinctive string placed in the prompt, so that a plain search of the database file can
    // tell whether the text was written in the clear.
    const std::string canary = "HISTORY-CANARY-0d6f1b7e";
    const EncryptedConversationVault vault(EncryptedConversationVault::randomKeyData());
    const auto session = Uuid::random();
    const CompatibleConversation conversation{{{Uuid::random(), "tell me " + canary, "ok", fixtureTime}}};
    const auto first = vault.seal(conversation, session, fixtureTime);
    // Sealed for the same session as the first record, so the store must keep just one of the two,
    // the later.
    const auto second = vault.seal(conversation, session, fixtureTime);
    const auto other = vault.seal({}, Uuid::random(), fixtureTime);
    store.saveEncryptedConversation(first);
    store.saveEncryptedConversation(second);  // replaces the session's row
    store.saveEncryptedConversation(other);

    auto fetched = store.fetchEncryptedConversations();
    // Session ids are random, so fetched and expected records are put in the same order before
    // they are compared.
    std::ranges::sort(fetched, {}, [](const EncryptedConversationRecord& r) { return r.sessionID; });
    auto expected = std::vector{second, other};
    std::ranges::sort(expected, {}, [](const EncryptedConversationRecord& r) { return r.sessionID; });
    EXPECT_EQ(fetched, expected);
    // Finds the row by the second record's fingerprint and expects the session id as its key,
    // which ties the replacement to the session.
    EXPECT_EQ(RawDatabase(path).text("SELECT id FROM encrypted_model_conversations WHERE payload LIKE '%" +
                                     second.payloadFingerprint + "%';"),
              session.text());
    EXPECT_EQ(readFile(path).find(canary), std::string::npos);

    store.deleteEncryptedConversation(session);
    store.deleteEncryptedConversation(session);
    EXPECT_EQ(store.fetchEncryptedConversations(), std::vector{other});

    // The session's row was deleted just above, so this save adds one beside the other session's:
    // 2 rows.
    store.saveBatch([&](SaveBatch& batch) { batch.saveEncryptedConversation(first); });
    EXPECT_EQ(rows("encrypted_model_conversations"), 2);
}

TEST_F(ModelRoutingTables, ABatchSavesTheModelRecordsAndNamesTheOneThatFailed) {
    const auto planner = binding(AgentRole::planner, "custom:planner");
    const auto settings = ProjectModelSettings::defaults(fixtureTime);
    const auto endpoint = UserModelEndpoint::make(
        {.id = Uuid::random(), .provider = ModelProvider::deepSeek, .displayName = "DeepSeek", .modelID = "chat"});
    // Refuses inserts for bindings only, so one of the three saves in the batch fails and the
    // others can go through.
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON role_model_bindings BEGIN SELECT RAISE(ABORT, 'no bindings'); END;");
    try {
        // The failing binding sits in the middle: the settings after it are stored only if the
        // batch carries on past a failure.
        store.saveBatch([&](SaveBatch& batch) {
            batch.saveUserModelEndpoint(endpoint);
            batch.saveRoleModelBinding(planner);
            batch.saveProjectModelSettings(settings);
        });
        FAIL() << "the batch did not fail";
    } catch (const SaveBatchError& error) {
        // The error lists just the failed save, by operation name and record id, so a caller can
        // tell what is still unsaved.
        ASSERT_EQ(error.failures().size(), 1u);
        EXPECT_EQ(error.failures()[0].operation, "saveRoleModelBinding");
        EXPECT_EQ(error.failures()[0].recordID, planner.id);
    }
    // The throw does not roll the batch back: the records before and after the failed one are both
    // in the database.
    EXPECT_EQ(store.fetchUserModelEndpoints(), std::vector{endpoint});
    EXPECT_TRUE(store.fetchRoleModelBindings().empty());
    EXPECT_EQ(store.fetchProjectModelSettings(), std::vector{settings});
}

}  // namespace
