// The follow-up queue of a persistent agent and the agents of a compatible endpoint, on a real hub and store:
// follow-ups queued while the agent runs (their limits, a secret refused), dispatched one after the other
// once the turn completed, and waited for as a whole chain; a follow-up whose turn did not complete paused,
// with nothing behind it started then or later; the queue's refusals; a compatible agent's turns checked
// again against the context before anything is sent, and sent with their
// sealed history to a loopback chat server, whose words never reach the database in the clear, and a
// failed turn that leaves the stored history as it was; its key read off the GUI thread, and a cancel
// meanwhile; an agent of another roster project waiting for that project's limits; and a workbench closed
// mid-turn, after which the agent is interrupted, its queue paused (and restored into the draft on request) and
// nothing it started left running.
#include "HeldStoreCalls.hpp"
#include "InMemoryKeychainStore.hpp"
#include "LiveTurnWorld.hpp"
#include "LoopbackHTTPServer.hpp"
#include "ProcessWatch.hpp"
#include "StateRecords.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "models/EncryptedConversationRecord.hpp"
#include "models/ModelTargetCatalog.hpp"
#include "models/ProjectConversationKeyStore.hpp"
#include "models/RoleModelBinding.hpp"
#include "models/UserModelEndpoint.hpp"
#include "state/WorkbenchServices.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvarine {
namespace {

using test::codexDelta;
using test::codexTurn;
using test::LiveTurnWorld;
using CodexStatus = CodexAppServerTranscriptStatus;

class PersistentAgentQueueTests : public test::LiveTurnTest {
protected:
    const ExternalAgentSession& only() { return hub().state().externalAgentSessions.at(0); }

    std::optional<Uuid> startAgent(AgentRole role, const std::optional<std::string>& target = std::nullopt) {
        return agents().startExternalAgentSession(live.project, role, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, target);
    }

    void draft(const Uuid& sessionID, const std::string& text) {
        hub().update<WorkbenchField::externalAgentReplyDrafts>([&](auto& drafts) { drafts[sessionID] = text; });
    }
};

TEST_F(PersistentAgentQueueTests, FollowUpsQueuedWhileTheAgentRunsAreDispatchedInTurnAndTheChainIsAwaited) {
    live.useCodexScript(codexTurn({codexDelta("first"), {{"sleep", 2}}}));
    const auto sessionID = startAgent(AgentRole::implementer);
    ASSERT_TRUE(sessionID);
    ASSERT_TRUE(test::processEventsUntil([&] { return only().persistentThreadID().has_value(); }));
    // The next turns resume the thread.
    auto resumed = codexTurn({codexDelta("next")});
    resumed[2] = {{"await", "thread/resume"}};
    live.useCodexScript(resumed);

    struct Case {
        std::string text;
        std::string status;
    };
    const auto name = only().name;
    const std::vector<Case> cases = {
        {"  ", "Enter an explicit follow-up."},
        {std::string(4001, 'x'), "Follow-ups are limited to 4000 characters."},
        {"use the key sk-proj-abcdefghijklmnopqrstuvwxyz0123456789ABCD",
         "Secret-bearing follow-ups cannot be persisted. Remove the secret and try again."},
        {"check the tests", "Queued follow-up 1 for " + name + "; it runs only after normal completion"},
        {"then the docs", "Queued follow-up 2 for " + name + "; it runs only after normal completion"},
        {"three", "Queued follow-up 3 for " + name + "; it runs only after normal completion"},
        {"four", "Queued follow-up 4 for " + name + "; it runs only after normal completion"},
        {"five", "Queued follow-up 5 for " + name + "; it runs only after normal completion"},
        {"six", "This session already has the maximum of 5 queued follow-ups."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        draft(*sessionID, c.text);
        agents().queueExternalAgentFollowUp(*sessionID);
        EXPECT_EQ(hub().state().statusMessage, c.status);
    }
    auto queue = hub().state().queuedExternalAgentFollowUps.at(*sessionID);
    ASSERT_EQ(queue.size(), 5u);
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(*sessionID), "six") << "a refused draft stays as typed";
    for (std::size_t index = 2; index < queue.size(); ++index) {
        agents().removeQueuedExternalAgentFollowUp(*sessionID, queue[index].id);
        EXPECT_EQ(hub().state().statusMessage, "Removed queued follow-up");
    }
    ASSERT_TRUE(hub().state().supervisorSnapshot);
    EXPECT_EQ(hub().state().supervisorSnapshot->queueItems.size(), 2u);

    // The chain: the first turn completes, then each queued follow-up runs as a turn of its own.
    std::atomic<bool> done{false};
    agents().awaitExternalSessionChains({*sessionID}, [&] { done = true; });
    ASSERT_TRUE(test::processEventsUntil([&] { return done.load(); }, std::chrono::seconds(90)));
    live.drain();
    EXPECT_TRUE(agents().externalSessionTasks.empty());
    EXPECT_FALSE(hub().state().queuedExternalAgentFollowUps.contains(*sessionID));
    EXPECT_EQ(only().runCount, 3);
    EXPECT_EQ(only().status(), CodexStatus::completed);
    std::ifstream record(live.codexRecord());
    const std::string sent((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    EXPECT_NE(sent.find("Explicit user follow-up for this persistent thread:\\ncheck the tests"), std::string::npos);
    EXPECT_NE(sent.find("Explicit user follow-up for this persistent thread:\\nthen the docs"), std::string::npos);

    // An idle agent takes no queued follow-up, but one sent now.
    draft(*sessionID, "later");
    agents().queueExternalAgentFollowUp(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "Follow-ups can only be queued while this external agent is running");
    agents().sendExternalAgentFollowUp(*sessionID);
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(*sessionID), "");
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    EXPECT_EQ(only().runCount, 4);
}

TEST_F(PersistentAgentQueueTests, AfterTheWorkbenchClosedMidTurnTheAgentIsInterruptedAndItsQueuePaused) {
    const auto seconds = std::to_string(3'200'000 + ::getpid() % 100'000);
    live.useCodexScript(codexTurn({{{"grandchild", std::stoi(seconds)}}, codexDelta("working"), {{"sleep", 600}}}));
    const auto sessionID = startAgent(AgentRole::implementer);
    ASSERT_TRUE(sessionID);
    ASSERT_TRUE(test::processEventsUntil([&] { return only().persistentThreadID().has_value(); }));
    draft(*sessionID, "continue with the docs");
    agents().queueExternalAgentFollowUp(*sessionID);
    ASSERT_EQ(hub().state().queuedExternalAgentFollowUps.at(*sessionID).size(), 1u);

    // The task is saved (as a live turn saves it), then the window closes while the agent works; the next
    // launch of the same task finds what it left.
    hub().saveCurrentState();
    live.start();
    EXPECT_TRUE(test::processEventsUntil([&] {
        return test::processesRunning({"sleep", seconds}).empty();
    })) << "nothing the agent started outlives the workbench";
    ASSERT_EQ(hub().state().externalAgentSessions.size(), 1u);
    EXPECT_EQ(only().status(), CodexStatus::failed);
    EXPECT_EQ(only().transcript.errorMessage, std::string(ExternalAgentSession::interruptedMessage));
    const auto& queue = hub().state().queuedExternalAgentFollowUps.at(*sessionID);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].state, SupervisorQueueItemState::paused);
    EXPECT_EQ(queue[0].pauseReason, SupervisorPauseReason::appRelaunch);
    // Paused items never resume by themselves: nothing runs.
    EXPECT_TRUE(agents().externalSessionTasks.empty());

    // Restoring brings the item back into the draft, re-armed under the policy; sending stays explicit.
    draft(*sessionID, "unsent words");
    agents().restoreNextQueuedExternalAgentFollowUp(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "Clear the current follow-up draft before restoring the queued item");
    draft(*sessionID, " ");
    const auto policy = std::filesystem::path(live.project) / ".tolvarine/policy.json";
    std::filesystem::create_directories(policy.parent_path());
    std::ofstream(policy) << R"({"version":1,"rules":[{"id":"no-commands","effect":"deny",)"
                             R"("actions":["commandExecute"],"explanation":"No agent commands here."}]})";
    agents().restoreNextQueuedExternalAgentFollowUp(*sessionID);
    const auto& denied = hub().state().queuedExternalAgentFollowUps.at(*sessionID);
    ASSERT_EQ(denied.size(), 1u) << "a refused re-arm keeps the item";
    EXPECT_EQ(denied[0].state, SupervisorQueueItemState::needsAttention);
    EXPECT_EQ(denied[0].pauseReason, SupervisorPauseReason::policyDenied);
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(*sessionID), " ");
    live.drain();
    const auto stored = live.store()->fetchSupervisorSnapshots();
    EXPECT_NE(std::find(stored.begin(), stored.end(), *hub().state().supervisorSnapshot), stored.end())
        << "the marked snapshot is saved";

    std::filesystem::remove(policy);
    agents().restoreNextQueuedExternalAgentFollowUp(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "Restored the next queued follow-up for review; send remains explicit");
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(*sessionID), "continue with the docs");
    EXPECT_FALSE(hub().state().queuedExternalAgentFollowUps.contains(*sessionID));
    EXPECT_TRUE(agents().externalSessionTasks.empty());
    draft(*sessionID, "");
    agents().restoreNextQueuedExternalAgentFollowUp(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "This session has no queued follow-up to restore");
}

TEST_F(PersistentAgentQueueTests, ACompatibleAgentKeepsItsHistorySealedAndAFailedTurnChangesNothingStored) {
    // A hub whose read of the sealed histories can be made to fail.
    auto failRead = std::make_shared<std::atomic<bool>>(false);
    live.start([failRead](WorkbenchPlatform& platform) {
        platform.storeCallCheck = [failRead](std::string_view operation) {
            if (*failRead && operation == "fetchEncryptedConversations") throw std::runtime_error("disk I/O error");
        };
    });
    live.readyForTurn();
    const std::string reply = "REPLY-7f3c9e from the endpoint";
    std::atomic<bool> failing{false};
    test::LoopbackHTTPServer server([&](const test::RecordedHTTPRequest&) {
        test::CannedHTTPResponse response;
        if (failing) {
            response.status = 500;
            response.reason = "Internal Server Error";
            return response;
        }
        response.headers = {{"Content-Type", "application/json"}};
        response.body = json::dump(Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", reply}}}}}}});
        return response;
    });
    const auto endpoint = live.registerCompatibleEndpoint(server.url("/v1/chat/completions"));

    const auto sessionID = startAgent(AgentRole::reviewer, endpoint.targetID());
    ASSERT_TRUE(sessionID) << hub().state().statusMessage;
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    EXPECT_EQ(only().runtimeSessionID, "api-local:" + lowercased(sessionID->text()));
    live.drain();
    EXPECT_EQ(only().status(), CodexStatus::completed);
    EXPECT_EQ(hub().state().statusMessage, "External agent turn completed");
    ASSERT_EQ(hub().state().externalAgentSessionArchive.size(), 1u);
    EXPECT_TRUE(hub().state().externalAgentSessionArchive[0].transcript.entries.empty())
        << "the archive keeps no words of a compatible agent";
    auto stored = live.store()->fetchEncryptedConversations();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].turnCount, 1);

    // The next turn carries the stored turn before its own prompt.
    draft(*sessionID, "FOLLOW-UP-41b2 please");
    agents().sendExternalAgentFollowUp(*sessionID);
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find(reply), std::string::npos);
    EXPECT_NE(requests[1].body.find("FOLLOW-UP-41b2"), std::string::npos);
    live.drain();
    stored = live.store()->fetchEncryptedConversations();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].turnCount, 2);

    // A failed request leaves the stored history as it was.
    failing = true;
    draft(*sessionID, "FOLLOW-UP-9d0e again");
    agents().sendExternalAgentFollowUp(*sessionID);
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    live.drain();
    EXPECT_EQ(only().status(), CodexStatus::failed);
    EXPECT_EQ(hub().state().statusMessage, "External agent turn failed");
    EXPECT_EQ(live.store()->fetchEncryptedConversations(), stored);

    // A history that cannot be read is not "no history": nothing is sent and nothing stored changes.
    failRead->store(true);
    failing = false;
    draft(*sessionID, "FOLLOW-UP-5a6b once more");
    agents().sendExternalAgentFollowUp(*sessionID);
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(*sessionID), "FOLLOW-UP-5a6b once more")
        << "a follow-up that was not sent goes back into the draft";
    EXPECT_EQ(hub().state().statusMessage,
              "Encrypted API history could not be opened or the next turn exceeds "
              "retention limits; no Provider request was sent.");
    EXPECT_EQ(only().status(), CodexStatus::needsInput);
    EXPECT_TRUE(agents().externalSessionTasks.empty());
    EXPECT_EQ(server.requests().size(), 3u);
    failRead->store(false);
    live.drain();
    EXPECT_EQ(live.store()->fetchEncryptedConversations(), stored);

    const auto bytes = live.databaseBytes();
    for (const std::string& secret :
         {reply.substr(0, 12), std::string("FOLLOW-UP-41b2"), std::string("FOLLOW-UP-9d0e")}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " is in the database in the clear";
    }
}

/// Turn by turn, the fake app-server plays the next of `turns` (the last one again once they run out).
void playTurns(const LiveTurnWorld& live, const std::vector<Json>& turns) {
    const auto& directory = live.world.directory;
    const auto played = (directory.path() / "turns-played").string();
    std::filesystem::remove(played);
    for (std::size_t index = 0; index < turns.size(); ++index) {
        directory.write("turn-" + std::to_string(index + 1) + ".json", json::dump(turns[index]));
    }
    const auto last = std::to_string(turns.size());
    directory.writeExecutable(
        "bin/codex", "#!/bin/sh\nexport FAKE_CODEX_LOG='" + live.world.agentLogPath().string() + "'\nn=$(( $(cat '" +
                         played + "' 2>/dev/null || echo 0) + 1 ))\necho $n > '" + played + "'\n[ $n -le " + last +
                         " ] || n=" + last + "\nexec '" + test::supportDirectory() +
                         "/fake-codex-app-server' --script '" + directory.path().string() +
                         "/turn-'$n'.json' --record '" + live.codexRecord().string() + "' \"$@\"\n");
}

/// A turn that resumes thread "thread-1" and ends with `end` (none: it goes on until it is stopped).
Json resumedTurn(const std::vector<Json>& body, const Json& end = Json{{"status", "completed"}}) {
    auto steps = codexTurn(body, end);
    steps[2] = {{"await", "thread/resume"}};
    return steps;
}

// A dispatched follow-up whose turn did not complete normally is paused with the reason, never dropped, and
// the follow-up behind it does not start; nor does either start by itself after the next turn that completes.
// While the dispatched follow-up's turn runs, it cannot be removed.
TEST_F(PersistentAgentQueueTests, AFollowUpWhoseTurnDidNotCompleteIsPausedAndNothingBehindItStarts) {
    struct Case {
        std::string name;
        Json followUpTurn;
        CodexStatus ended;
        SupervisorPauseReason reason;
    };
    const std::vector<Case> cases = {
        {"failed", resumedTurn({codexDelta("partial")}, {{"status", "failed"}, {"error", {{"message", "no"}}}}),
         CodexStatus::failed, SupervisorPauseReason::failed},
        {"needs input",
         resumedTurn(
             {{{"send",
                {{"id", 99}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"itemId", "item-9"}}}}}},
              {{"sleep", 600}}},
             nullptr),
         CodexStatus::needsInput, SupervisorPauseReason::needsInput},
        {"cancelled", resumedTurn({codexDelta("working"), {{"sleep", 600}}}, nullptr), CodexStatus::cancelled,
         SupervisorPauseReason::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playTurns(live, {codexTurn({codexDelta("first")}), c.followUpTurn, resumedTurn({codexDelta("explicit")})});
        live.start();
        live.readyForTurn();
        const auto sessionID = startAgent(AgentRole::implementer);
        ASSERT_TRUE(sessionID) << hub().state().statusMessage;
        // Queued while the first turn runs: its end comes back only through the event loop.
        for (const auto* text : {"check the tests", "then the docs"}) {
            draft(*sessionID, text);
            agents().queueExternalAgentFollowUp(*sessionID);
        }
        ASSERT_EQ(hub().state().queuedExternalAgentFollowUps.at(*sessionID).size(), 2u) << hub().state().statusMessage;

        if (c.ended == CodexStatus::cancelled) {
            // The follow-up's turn is under way once its agent said something.
            ASSERT_TRUE(test::processEventsUntil([&] {
                const auto& entries = only().transcript.entries;
                return only().runCount == 2 && !entries.empty() && entries.back().text == "working";
            }));
            const auto queue = hub().state().queuedExternalAgentFollowUps.at(*sessionID);
            ASSERT_EQ(queue[0].state, SupervisorQueueItemState::dispatching);
            agents().removeQueuedExternalAgentFollowUp(*sessionID, queue[0].id);
            EXPECT_EQ(hub().state().statusMessage,
                      "A dispatched follow-up remains checkpointed until its turn reaches a terminal state");
            EXPECT_EQ(hub().state().queuedExternalAgentFollowUps.at(*sessionID), queue);
            agents().cancelExternalAgentSession(*sessionID);
        }
        bool ended = false;
        agents().awaitExternalSessionChains({*sessionID}, [&] { ended = true; });
        ASSERT_TRUE(test::processEventsUntil([&] { return ended; }, std::chrono::seconds(90)));
        live.drain();
        EXPECT_EQ(only().runCount, 2) << "the follow-up behind it did not start";
        EXPECT_EQ(only().status(), c.ended);
        const auto paused = hub().state().queuedExternalAgentFollowUps.at(*sessionID);
        ASSERT_EQ(paused.size(), 2u);
        EXPECT_EQ(paused[0].text, "check the tests");
        EXPECT_EQ(paused[0].state, SupervisorQueueItemState::paused);
        EXPECT_EQ(paused[0].pauseReason, c.reason);
        EXPECT_EQ(paused[1].text, "then the docs");
        EXPECT_EQ(paused[1].state, SupervisorQueueItemState::queued);
        const auto stored = live.store()->fetchSupervisorSnapshots();
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(json::dump(json::encode(stored.front())), json::dump(json::encode(*hub().state().supervisorSnapshot)))
            << "the paused item is saved";

        // The next turn the user sends explicitly completes; the paused item stays paused and holds the queue.
        draft(*sessionID, "look again");
        agents().sendExternalAgentFollowUp(*sessionID);
        ended = false;
        agents().awaitExternalSessionChains({*sessionID}, [&] { ended = true; });
        ASSERT_TRUE(test::processEventsUntil([&] { return ended; }, std::chrono::seconds(90)));
        live.drain();
        EXPECT_EQ(only().status(), CodexStatus::completed);
        EXPECT_EQ(only().runCount, 3) << "no queued item was dispatched by itself";
        EXPECT_EQ(hub().state().queuedExternalAgentFollowUps.at(*sessionID), paused);
        EXPECT_TRUE(agents().externalSessionTasks.empty());
    }
}

// Each refusal of the follow-up queue says why and leaves the queue and the draft as they were; a dispatch the
// start refuses pauses its item instead of dropping it.
TEST_F(PersistentAgentQueueTests, EachFollowUpRefusalSaysWhyAndKeepsTheQueue) {
    struct Case {
        std::string name;
        /// Makes the agent (whose id it returns), its queue and its draft.
        std::function<Uuid()> arrange;
        std::function<void(const Uuid&)> act;
        std::string status;
        /// The first item's pause, when the refusal paused it.
        std::optional<SupervisorPauseReason> paused = std::nullopt;
    };
    const auto agent = [&](CodexStatus status, std::vector<SupervisorQueueItemState> states = {}) {
        auto session = test::storedSession(hub().state().taskRun.id, live.project, status);
        hub().set<WorkbenchField::externalAgentSessions>({session});
        std::vector<SupervisorQueueItem> items;
        for (const auto state : states) {
            const auto reason = state == SupervisorQueueItemState::paused
                                    ? std::optional(SupervisorPauseReason::appRelaunch)
                                    : std::nullopt;
            items.emplace_back(Uuid::random(), session.id, "item " + std::to_string(items.size() + 1), state, reason,
                               hub().now(), hub().now());
        }
        if (!items.empty()) {
            hub().update<WorkbenchField::queuedExternalAgentFollowUps>(
                [&](auto& queues) { queues[session.id] = items; });
        }
        draft(session.id, "");
        return session.id;
    };
    const std::vector<Case> cases = {
        {"a blocked store",
         [&] {
             const auto id = agent(CodexStatus::running);
             draft(id, "queue this");
             hub().set<WorkbenchField::stateStoreErrorMessage>(std::string("database is locked"));
             return id;
         },
         [&](const Uuid& id) { agents().queueExternalAgentFollowUp(id); },
         "Persistent Supervisor work is blocked until the local state store is available"},
        {"a follow-up sent to a running agent",
         [&] {
             const auto id = agent(CodexStatus::running);
             draft(id, "send this");
             return id;
         },
         [&](const Uuid& id) { agents().sendExternalAgentFollowUp(id); },
         "This external agent session cannot accept a follow-up"},
        {"the dispatched item removed",
         [&] { return agent(CodexStatus::running, {SupervisorQueueItemState::dispatching}); },
         [&](const Uuid& id) {
             agents().removeQueuedExternalAgentFollowUp(id, hub().state().queuedExternalAgentFollowUps.at(id)[0].id);
         },
         "A dispatched follow-up remains checkpointed until its turn reaches a terminal state"},
        {"a restore without a thread",
         [&] {
             const auto id = agent(CodexStatus::completed, {SupervisorQueueItemState::queued});
             hub().update<WorkbenchField::externalAgentSessions>(
                 [](std::vector<ExternalAgentSession>& sessions) { sessions[0].runtimeSessionID.reset(); });
             return id;
         },
         [&](const Uuid& id) { agents().restoreNextQueuedExternalAgentFollowUp(id); },
         "A resumable persistent thread is required before restoring this queued follow-up"},
        {"a restore without a checkpoint",
         [&] {
             const auto id = agent(CodexStatus::completed, {SupervisorQueueItemState::paused});
             hub().set<WorkbenchField::supervisorSnapshot>(std::nullopt);
             return id;
         },
         [&](const Uuid& id) { agents().restoreNextQueuedExternalAgentFollowUp(id); },
         "The persisted Supervisor checkpoint is unavailable"},
        // The agent's turn completes after the prompt was cleared: the model-call gate refuses the dispatch.
        {"a dispatch the start refuses",
         [&] {
             const auto id = startAgent(AgentRole::implementer).value_or(Uuid());
             EXPECT_EQ(only().id, id) << hub().state().statusMessage;
             draft(id, "next step");
             agents().queueExternalAgentFollowUp(id);
             hub().set<WorkbenchField::taskPrompt>(" ");
             return id;
         },
         [&](const Uuid& id) {
             bool ended = false;
             agents().awaitExternalSessionChains({id}, [&] { ended = true; });
             ASSERT_TRUE(test::processEventsUntil([&] { return ended; }));
         },
         "Queued follow-up paused because the persistent session could not resume",
         SupervisorPauseReason::resumeFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live.useCodexScript(codexTurn({codexDelta("done")}));
        live.start();
        live.readyForTurn();
        const auto id = c.arrange();
        const auto queues = hub().state().queuedExternalAgentFollowUps;
        const auto drafts = hub().state().externalAgentReplyDrafts;
        const auto runs = only().runCount;
        c.act(id);
        EXPECT_EQ(hub().state().statusMessage, c.status);
        EXPECT_EQ(hub().state().externalAgentReplyDrafts, drafts);
        EXPECT_EQ(only().runCount, runs) << "no turn started";
        if (!c.paused) {
            EXPECT_EQ(hub().state().queuedExternalAgentFollowUps, queues);
            continue;
        }
        const auto& kept = hub().state().queuedExternalAgentFollowUps.at(id);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].id, queues.at(id)[0].id);
        EXPECT_EQ(kept[0].state, SupervisorQueueItemState::paused);
        EXPECT_EQ(kept[0].pauseReason, c.paused);
    }
}

// Before anything is sent, a compatible agent's turn repeats the model-call checks against the context as it
// is by then, then checks the locked address, the policy and the history key; each refusal says why and sends
// nothing. The context, plan and key refusals leave the agent waiting for the user; the address and the policy
// only say so.
TEST_F(PersistentAgentQueueTests, ACompatibleTurnIsCheckedAgainBeforeAnythingIsSent) {
    test::HeldStoreCalls held;
    test::LoopbackHTTPServer server([](const test::RecordedHTTPRequest&) { return test::CannedHTTPResponse{}; });
    const auto url = server.url("/v1/chat/completions");
    // Another roster project knows the endpoint: an agent there waits for that project's limits.
    const auto other = live.world.makeRepository("other");
    const auto policyPath = std::filesystem::path(live.project) / ".tolvarine/policy.json";
    struct Case {
        std::string name;
        /// Before the hub starts.
        std::function<void()> prepare;
        /// While an agent of the other project waits for its limits; none: the agent is of this project.
        std::function<void()> meanwhile;
        std::string status;
        CodexStatus transcript;
        /// The agent is reopened from a record of its own, whose locked target has no address.
        bool lockedWithoutAddress = false;
    };
    const auto editPack = [&](const std::function<void(ContextPack&)>& change) {
        hub().update<WorkbenchField::contextPack>(change);
    };
    const std::vector<Case> cases = {
        {"a manifest gone since the start",
         {},
         [&] { editPack([](ContextPack& pack) { pack.manifest.reset(); }); },
         "A fresh context manifest is required; no Provider request was sent.",
         CodexStatus::needsInput},
        {"a retrieval that failed since the start",
         {},
         [&] { editPack([](ContextPack& pack) { pack.retrievalStatus = RAGRetrievalStatus::failed; }); },
         "The current RAG binding is incomplete or stale; no Provider request was sent.",
         CodexStatus::needsInput},
        {"another folder's sandbox",
         {},
         [] {},
         "The sandbox binding drifted from the approved context; no Provider request was sent.",
         CodexStatus::needsInput},
        // The context now fits the other folder, but the task became an implementation without an active plan.
        {"an implementation without an active plan",
         {},
         [&] {
             hub().update<WorkbenchField::taskRun>([](TaskRun& task) { task.taskType = TaskType::implementation; });
             const auto& state = hub().state();
             const auto sandbox = SandboxProfileResolver().resolve(TaskType::implementation, standardizedPath(other),
                                                                   state.projectPolicy.policyHash);
             editPack([&](ContextPack& pack) { pack.manifest->sandboxFingerprint = sandbox.fingerprint(); });
         },
         "An active, passing plan revision is required; no Provider request was sent.",
         CodexStatus::needsInput},
        {"a locked target without its address",
         {},
         {},
         "The locked compatible API URL is missing",
         CodexStatus::idle,
         true},
        {"a policy that denies the provider",
         [&] {
             std::filesystem::create_directories(policyPath.parent_path());
             std::ofstream(policyPath) << R"({"version":1,"rules":[{"id":"no-providers","effect":"deny",)"
                                          R"("actions":["providerInvoke"],"explanation":"No model providers here."}]})";
         },
         {},
         "No model providers here.",
         CodexStatus::idle},
        {"a keyring that keeps no key",
         [&] { live.world.keychain->setLocked(true); },
         {},
         "The encrypted API conversation key is missing; no Provider request was sent.",
         CodexStatus::needsInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(policyPath);
        live.world.keychain->setLocked(false);
        if (c.prepare) c.prepare();
        live.start([&](WorkbenchPlatform& platform) { platform.storeCallCheck = held.check(); });
        live.readyForTurn();
        const auto endpoint = live.registerCompatibleEndpoint(url);
        std::optional<Uuid> existing;
        if (c.lockedWithoutAddress) {
            auto target = ModelTargetCatalog().targets({}, {endpoint}).at(0);
            target.chatCompletionsURL.reset();
            auto session = test::storedSession(hub().state().taskRun.id, live.project, CodexStatus::completed);
            session.role = AgentRole::reviewer;
            session.modelBinding = ResolvedModelBinding::make(AgentRole::reviewer, ModelBindingSource::agentOverride,
                                                              ModelBindingState::ready, target);
            hub().set<WorkbenchField::externalAgentSessions>({session});
            existing = session.id;
        }
        if (c.meanwhile) {
            auto opening = WorkbenchViewModel::makeStore(other, hub().environment().applicationSupportRoot());
            ASSERT_TRUE(opening.store);
            opening.store->saveUserModelEndpoint(endpoint);
            held.hold("fetchProjectModelSettings");
        }
        const auto folder = c.meanwhile ? other : live.project;
        agents().startExternalAgentSession(folder, AgentRole::reviewer, std::nullopt, std::nullopt, existing,
                                           existing ? std::optional<std::string>("again") : std::nullopt,
                                           endpoint.targetID());
        if (c.meanwhile) {
            // The agent exists by then and counts as running: its limits are read after its record was made.
            ASSERT_TRUE(test::processEventsUntil([&] { return held.isWaiting("fetchProjectModelSettings"); }));
            c.meanwhile();
            held.letGo();
        }
        ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
        live.drain();
        ASSERT_FALSE(hub().state().externalAgentSessions.empty()) << hub().state().statusMessage;
        EXPECT_EQ(hub().state().statusMessage, c.status);
        EXPECT_EQ(only().status(), c.transcript);
        EXPECT_TRUE(server.requests().empty()) << "nothing was sent";
        EXPECT_TRUE(live.store()->fetchEncryptedConversations().empty());
    }
    live.world.keychain->setLocked(false);
}

/// The hub's keyring, whose reads of the history keys wait while the test holds them and note the thread
/// that made them.
class HeldKeychain final : public test::InMemoryKeychainStore {
public:
    Lookup lookup(std::string_view service, std::string_view account) const override {
        if (service == ProjectConversationKeyStore::service) {
            std::unique_lock lock(m_mutex);
            m_readers.push_back(std::this_thread::get_id());
            m_released.wait_for(lock, std::chrono::seconds(60), [&] { return !m_held; });
        }
        return InMemoryKeychainStore::lookup(service, account);
    }

    void hold(bool held) {
        {
            const std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_released.notify_all();
    }
    std::vector<std::thread::id> readers() const {
        const std::lock_guard lock(m_mutex);
        return m_readers;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    mutable std::vector<std::thread::id> m_readers;
    bool m_held = false;
};

// The key is read from the keyring, and the history opened, off the GUI thread while the agent counts as
// running; a cancel meanwhile ends the turn cancelled, sends nothing, leaves the stored history as it was and
// gives the follow-up back to the draft.
TEST_F(PersistentAgentQueueTests, ACompatibleAgentReadsItsKeyOffTheGuiThreadAndACancelMeanwhileSendsNothing) {
    const auto keychain = std::make_shared<HeldKeychain>();
    live.start([&](WorkbenchPlatform& platform) { platform.keychain = keychain; });
    live.readyForTurn();
    test::LoopbackHTTPServer server([](const test::RecordedHTTPRequest&) {
        test::CannedHTTPResponse response;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = json::dump(Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "done"}}}}}}});
        return response;
    });
    const auto endpoint = live.registerCompatibleEndpoint(server.url("/v1/chat/completions"));
    const auto sessionID = startAgent(AgentRole::reviewer, endpoint.targetID());
    ASSERT_TRUE(sessionID) << hub().state().statusMessage;
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    EXPECT_EQ(only().status(), CodexStatus::completed);
    live.drain();
    const auto stored = live.store()->fetchEncryptedConversations();
    ASSERT_EQ(stored.size(), 1u);

    keychain->hold(true);
    draft(*sessionID, "FOLLOW-UP-c3d1 next");
    agents().sendExternalAgentFollowUp(*sessionID);
    ASSERT_TRUE(test::processEventsUntil([&] { return keychain->readers().size() == 2u; }))
        << "each turn reads the key once";
    EXPECT_TRUE(agents().isExternalSessionRunning(*sessionID)) << "running while its key is read";
    EXPECT_EQ(only().status(), CodexStatus::idle) << "not started before the key and history are at hand";
    for (const auto& reader : keychain->readers()) EXPECT_NE(reader, std::this_thread::get_id());
    agents().cancelExternalAgentSession(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "Cancelling external agent " + only().name + "...");
    keychain->hold(false);
    ASSERT_TRUE(test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }));
    live.drain();
    EXPECT_EQ(only().status(), CodexStatus::cancelled);
    EXPECT_EQ(server.requests().size(), 1u) << "nothing was sent";
    EXPECT_EQ(live.store()->fetchEncryptedConversations(), stored);
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(*sessionID), "FOLLOW-UP-c3d1 next");
}

// An agent of another roster project waits for that project's own conversation limits, read from its store
// on a worker, and counts as running meanwhile. Its context was collected for the selected project, so the
// sandbox check then refuses the turn, and nothing is sent.
TEST_F(PersistentAgentQueueTests, ACompatibleAgentOfAnotherProjectWaitsForItsLimitsWhileCountedAsRunning) {
    // The read of the other project's limits waits until the test lets it go (not the hub's own restore).
    auto holding = std::make_shared<std::atomic<bool>>(false);
    live.start([holding](WorkbenchPlatform& platform) {
        platform.storeCallCheck = [holding](std::string_view operation) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (operation == "fetchProjectModelSettings" && *holding &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
    });
    holding->store(true);
    live.readyForTurn();
    test::LoopbackHTTPServer server([](const test::RecordedHTTPRequest&) { return test::CannedHTTPResponse{}; });
    const auto endpoint = live.registerCompatibleEndpoint(server.url("/v1/chat/completions"));
    const auto other = live.world.makeRepository("other");
    {
        auto opening = WorkbenchViewModel::makeStore(other, hub().environment().applicationSupportRoot());
        ASSERT_TRUE(opening.store);
        opening.store->saveUserModelEndpoint(endpoint);
        auto settings = ProjectModelSettings::defaults(hub().now());
        settings.maximumConversationTurns = 1;
        opening.store->saveProjectModelSettings(settings);
    }
    EXPECT_FALSE(agents().startExternalAgentSession(other, AgentRole::reviewer, std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, endpoint.targetID()))
        << "the binding of another project comes later";
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().state().externalAgentSessions.empty(); }));
    const auto sessionID = only().id;
    EXPECT_TRUE(agents().isExternalSessionRunning(sessionID)) << "running while its limits are read";
    EXPECT_FALSE(agents().startExternalAgentSession(other, AgentRole::implementer, std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, endpoint.targetID()));
    EXPECT_EQ(hub().state().statusMessage,
              "An external agent is already writing in this project directory; use a separate worktree");
    holding->store(false);
    bool ended = false;
    agents().awaitExternalSessionChains({sessionID}, [&] { ended = true; });
    ASSERT_TRUE(test::processEventsUntil([&] { return ended; }));
    EXPECT_EQ(only().status(), CodexStatus::needsInput);
    EXPECT_EQ(hub().state().statusMessage,
              "The sandbox binding drifted from the approved context; no Provider request was sent.");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tolvarine
