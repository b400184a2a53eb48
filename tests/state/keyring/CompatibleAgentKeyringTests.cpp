// A compatible-endpoint agent whose history key lives in the real desktop keyring (the private one of
// with-test-keyring.sh): two turns against a loopback chat server, the second sent with the first, and
// afterwards neither the words nor the key are anywhere in the project's database.
#include "LiveTurnWorld.hpp"
#include "LoopbackHTTPServer.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Base64.hpp"
#include "foundation/LibsecretKeychainStore.hpp"
#include "models/EncryptedConversationRecord.hpp"
#include "models/ProjectConversationKeyStore.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tolvarine {
namespace {

TEST(CompatibleAgentKeyringTests, TheHistoryKeyIsInTheKeyringAndNothingSaidIsStoredInTheClear) {
    // Only ever against the private keyring of with-test-keyring.sh, never the user's own.
    if (std::getenv("TOLVARINE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "run through with-test-keyring.sh";
    // The test keeps its own pointer to the store it hands to the platform, so that it can look up
    // and delete the item directly further down.
    const auto keychain = std::make_shared<LibsecretKeychainStore>();
    test::LiveTurnWorld live("keyring");
    live.start([&](WorkbenchPlatform& platform) { platform.keychain = keychain; });
    live.readyForTurn();
    const std::string reply = "REPLY-c41d from the endpoint";
    test::LoopbackHTTPServer server([&](const test::RecordedHTTPRequest&) {
        test::CannedHTTPResponse response;
        response.headers = {{"Content-Type", "application/json"}};
        // One choice with one assistant message answers both turns, so the server needs no state
        // between requests.
        response.body = json::dump(Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", reply}}}}}}});
        return response;
    });
    const auto endpoint = live.registerCompatibleEndpoint(server.url("/v1/chat/completions"));
    auto& agents = live.hub->agents();
    const auto sessionID = agents.startExternalAgentSession(
        live.project, AgentRole::reviewer, std::nullopt, std::nullopt, std::nullopt, std::nullopt, endpoint.targetID());
    ASSERT_TRUE(sessionID) << live.hub->state().statusMessage;
    // The turn ends through the event loop. The follow-up must wait for it, or there would be no
    // finished first turn to send along.
    ASSERT_TRUE(test::processEventsUntil([&] { return agents.externalSessionTasks.empty(); }));
    live.hub->update<WorkbenchField::externalAgentReplyDrafts>(
        [&](auto& drafts) { drafts[*sessionID] = "FOLLOW-UP-e83a next"; });
    // The text is not an argument: it is taken from the draft stored under this session's ID,
    // which therefore has to be set first.
    agents.sendExternalAgentFollowUp(*sessionID);
    ASSERT_TRUE(test::processEventsUntil([&] { return agents.externalSessionTasks.empty(); }));
    EXPECT_EQ(live.hub->state().statusMessage, "External agent turn completed");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The reply exists only in the server's response, so finding it in the second request's body
    // proves that the history was sent back.
    EXPECT_NE(requests[1].body.find(reply), std::string::npos) << "the second turn carries the first";

    // The account is the project's fingerprint rather than the project itself; the deletion at the
    // end has to use the same pair.
    const auto item = keychain->lookup(ProjectConversationKeyStore::service, PromptPrivacy::fingerprint(live.project));
    ASSERT_EQ(item.outcome, KeychainSecretStore::Lookup::Outcome::found);
    const auto key = base64DecodeStrict(item.data);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    // Pending writes have to land before the record and the database bytes are read.
    live.drain();
    const auto stored = live.store()->fetchEncryptedConversations();
    ASSERT_EQ(stored.size(), 1u);
    // Both turns share one record, which is updated in place.
    EXPECT_EQ(stored[0].turnCount, 2);

    const auto bytes = live.databaseBytes();
    // Built from iterators because a random key may contain zero bytes, which would cut a C string
    // short.
    const std::string rawKey(key->begin(), key->end());
    // The first ten characters of the reply are its marker, "REPLY-c41d". The key is searched for
    // in both forms, base64 as in the keyring and raw.
    for (const auto& secret : {reply.substr(0, 10), std::string("FOLLOW-UP-e83a"), item.data, rawKey}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << "found in the database in the clear";
    }
    EXPECT_TRUE(keychain->deleteItem(ProjectConversationKeyStore::service, PromptPrivacy::fingerprint(live.project)));
}

}  // namespace
}  // namespace tolvarine
