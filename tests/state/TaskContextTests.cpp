// Context collection and the local query expansion on a real hub: a temporary git project with real files,
// the project index built into the real SQLite store through the engine's own connection, the research's
// evidence ranked into a rebuilt manifest, what follows a collection, and the expansion against a loopback
// chat server that records what it receives.
#include "HubTest.hpp"
#include "LoopbackHTTPServer.hpp"
#include "PipelineRecords.hpp"

#include "evidence/RAGCollector.hpp"
#include "foundation/Json.hpp"
#include "retrieval/ContextRanker.hpp"
#include "retrieval/LocalQueryExpansionClient.hpp"
#include "workflow/LocalWorkflowEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>

namespace tolvarine {
namespace {

using test::CannedHTTPResponse;
using test::LoopbackHTTPServer;
using test::RecordedHTTPRequest;

// The prompt names a file and a function that `SetUp` writes into the project, so retrieval has
// something to find. Tests also compare the task's title with the whole prompt, and the expansion
// test searches the sent message for a phrase of it, so a change of wording must be carried over
// there.
constexpr const char* contextPrompt = "Fix retryUpload in src/retry.ts so that a failed upload is retried three times";

/// The real runner, whose `git status` in a held project waits until its stop token is requested: a
/// collection that only a stop can end.
class StopWaitingRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;

    // Several collections may run commands at once, so the lock covers only the bookkeeping and
    // the real runner is called without it. `held` takes and releases the mutex itself before
    // `run` locks it again; the mutex is not recursive, so the two must not be nested.
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        // The word is looked for at any position, since git allows options before its subcommand.
        const bool status = std::find(arguments.begin(), arguments.end(), "status") != arguments.end();
        if (status && workingDirectory && held(*workingDirectory)) {
            std::unique_lock lock(m_mutex);
            // This is set under the lock and never reset: it says that some command has been held
            // since the runner was made, not that one is held now.
            m_waiting = true;
            m_changed.notify_all();
            // Nothing notifies this local condition and its predicate is always false, so only a
            // stop request ends the wait. The `_any` variant is needed because the plain condition
            // variable cannot wait on a stop token. Waiting releases `m_mutex`, which lets `hold`,
            // `waitUntilWaiting` and other commands go on meanwhile.
            std::condition_variable_any stopped;
            stopped.wait(lock, stop, [] { return false; });
        }
        // A command that was held arrives here with its stop already requested, and the real
        // runner receives that same token.
        return m_real.run(executable, arguments, workingDirectory, options, std::move(stop));
    }

    // Only commands that start later see the new folder. An empty string ends the holding for
    // them, while a command already waiting stays where it is until its stop.
    void hold(std::string folder) {
        const std::lock_guard lock(m_mutex);
        m_held = std::move(folder);
    }
    // Returns at once if a command was held before the call. The limit makes a collection that
    // never reaches `git status` a failed assertion instead of a hanging test.
    bool waitUntilWaiting() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_waiting; });
    }

private:
    // Must be called without `m_mutex` held. The comparison is of plain strings, so the held
    // folder has to be spelled exactly as the working directory the hub passes.
    bool held(const std::string& folder) {
        const std::lock_guard lock(m_mutex);
        // An empty `m_held` means that nothing is held, so it must not match an empty working
        // directory.
        return !m_held.empty() && folder == m_held;
    }

    ProcessRunner m_real;
    // Guards `m_held` and `m_waiting`, which the test's thread and the threads running commands
    // share.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_held;
    bool m_waiting = false;
};

class TaskContextTests : public test::HubTest {
protected:
    // The order matters: the files are written before they are committed, and the prompt is set
    // before `research`, which reads it from the hub's state. A test therefore starts with a
    // researched prompt that is not yet approved.
    void SetUp() override {
        HubTest::SetUp();
        world.directory.write("projects/project/src/retry.ts",
                              "export function retryUpload(upload: Upload, attempts = 3) {\n"
                              "  for (let attempt = 0; attempt < attempts; attempt++) {\n"
                              "    if (upload.send()) return true;\n"
                              "  }\n"
                              "  return false;\n"
                              "}\n");
        world.directory.write("projects/project/tests/retry.test.ts",
                              "import { retryUpload } from '../src/retry';\n"
                              "test('a failed upload is retried', () => expect(retryUpload(flaky())).toBe(true));\n");
        // The budget test overwrites this file with a very long one to use up the budget with
        // mandatory context.
        world.directory.write("projects/project/AGENTS.md", "# Agents\n\nRun the tests before every change.\n");
        test::gitOutput(project, {"add", "-A"});
        // Identity and signing are given on the command line and hooks are skipped, so the commit
        // does not depend on the git configuration of the machine. The `-c` options must come
        // before `commit` to be read as settings.
        test::gitOutput(project, {"-c", "user.name=Hub Tester", "-c", "user.email=hub@example.invalid", "-c",
                                  "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "retry"});
        hub->set<WorkbenchField::taskPrompt>(contextPrompt);
        research();
    }

    WorkbenchPlatform platform() override {
        auto made = HubTest::platform();
        // Every request for a runner gets the same object, so a `hold` from the test reaches
        // whichever command the hub starts next.
        made.makeProcessRunner = [runner = stopWaiting] { return runner; };
        return made;
    }

    /// A research of the current prompt, not approved.
    void research() {
        // Takes the prompt as it stands now: a prompt changed afterwards no longer matches this
        // research.
        hub->set<WorkbenchField::taskCapabilityPreflight>(test::researchOf(hub->state().taskPrompt, project));
    }

    /// Waits until every context request has ended.
    void waitUntilIdle() {
        // A failed assertion here leaves only this helper, not the test that called it. The events
        // processed afterwards let calls queued by the end of the work run before the test looks.
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isBusy; }));
        test::processPendingEvents();
    }

    std::vector<std::string> evidenceTitles() const {
        std::vector<std::string> titles;
        for (const auto& item : hub->state().contextPack.evidence) titles.push_back(item.title);
        return titles;
    }

    // Shared with the factory in `platform`, so the runner lives as long as either needs it.
    std::shared_ptr<StopWaitingRunner> stopWaiting = std::make_shared<StopWaitingRunner>();
};

TEST_F(TaskContextTests, ACollectionMakesANewTaskWithAFreshRankedManifestAndFollowsItThrough) {
    const auto earlierTask = hub->state().taskRun;
    // An approval tied to the earlier task, there to show that a collection clears it; its texts
    // are arbitrary.
    hub->degradedContextApproval() =
        DegradedContextApproval{earlierTask.id, "query", "index", "policy", "binding", hub->now(), Uuid::random()};
    // With `false` the collection refreshes the index; with `true` it announces a rebuild, as the
    // test of the held writer expects.
    pipeline().collectTaskContext(false);
    // Checked before any event is processed, so the status and the busy flag must be set within
    // the call itself.
    EXPECT_EQ(hub->state().statusMessage, "Refreshing local hybrid RAG context...");
    EXPECT_TRUE(hub->state().isBusy);
    // What the collection works from was read when it started.
    hub->set<WorkbenchField::taskPrompt>("Something else entirely");
    waitUntilIdle();

    const auto& state = hub->state();
    const auto& task = state.taskRun;
    EXPECT_NE(task.id, earlierTask.id);
    EXPECT_EQ(task.title, contextPrompt);
    EXPECT_EQ(task.state, TaskRunState::context);
    EXPECT_EQ(task.createdAt, hub->now());
    const auto& pack = state.contextPack;
    EXPECT_EQ(pack.taskID, task.id);
    EXPECT_EQ(pack.retrievalStatus, RAGRetrievalStatus::complete);
    // The number is that of the final pack, after the research's evidence was merged in and
    // ranked.
    EXPECT_EQ(state.statusMessage,
              "Hybrid RAG complete with " + std::to_string(pack.evidence.size()) + " evidence chunk(s)");

    // The research's evidence joined the engine's, and the manifest lists exactly the ranked items.
    const auto titles = evidenceTitles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Task preflight: online capability research"), titles.end());
    // The index's chunk of the file the prompt names is among them.
    EXPECT_TRUE(std::any_of(titles.begin(), titles.end(),
                            [](const std::string& title) { return title.starts_with("src/retry.ts:"); }));
    ASSERT_TRUE(pack.manifest.has_value());
    const auto& manifest = *pack.manifest;
    EXPECT_EQ(manifest.taskID, task.id);
    EXPECT_EQ(manifest.state, ContextManifestState::assembled);
    EXPECT_EQ(manifest.assembledAt, hub->now());
    // An assertion that ends the test, because the loop indexes both lists by the same position
    // and would read past the shorter one.
    ASSERT_EQ(manifest.evidence.size(), pack.evidence.size());
    for (std::size_t index = 0; index < pack.evidence.size(); ++index) {
        EXPECT_EQ(manifest.evidence[index].id, pack.evidence[index].id);
        EXPECT_EQ(manifest.evidence[index].disposition, ContextSelectionDisposition::selected);
        EXPECT_EQ(manifest.evidence[index].reasonCode, "ranked");
    }
    // Ranking the pack again under the same token budget must change neither its order nor its
    // members, which shows that the stored list is already the ranked one.
    EXPECT_EQ(pack.evidence, ContextRanker().ranked(pack.evidence, manifest.budget.retrievalTokens));
    // The gate before a model call relies on this binding: the next test changes the policy and is
    // told to collect again.
    EXPECT_EQ(manifest.policyHash, state.projectPolicy.policyHash);
    EXPECT_FALSE(state.degradedContextApproval.has_value());

    // Knowledge, brief, surfaces and a plan proposal follow the new task.
    ASSERT_TRUE(state.knowledgeSnapshot.has_value());
    ASSERT_TRUE(state.chiefBrief.has_value());
    EXPECT_EQ(state.chiefBrief->taskID, task.id);
    ASSERT_TRUE(state.chiefDecisionLedger.has_value());
    EXPECT_EQ(state.chiefDecisionLedger->briefID, state.chiefBrief->id);
    // One worktree plan for each role of the new task.
    EXPECT_EQ(state.worktreePlans.size(), task.roles.size());
    ASSERT_TRUE(state.goalPlanRevision.has_value());
    EXPECT_EQ(state.goalPlanRevision->taskID, task.id);
    // The plan is only proposed; the gate refuses a model call until it has been activated.
    EXPECT_EQ(state.goalPlanRevision->state, PlanRevisionState::proposed);

    // Saved: the task is the store's newest, its index is in the same database.
    drainStore();
    // Read through a separate connection, after the drain, so that saves still queued in the
    // writer are not missed.
    auto store = reread();
    // The store lists the newest task first, and the whole record must have survived the round
    // trip.
    EXPECT_EQ(store.fetchTaskRuns().front(), task);
    const auto head = store.loadRAGIndexHead();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->snapshot.fingerprint, *pack.indexFingerprint);
    const auto& documents = head->snapshot.documents;
    EXPECT_TRUE(std::any_of(documents.begin(), documents.end(), [](const RAGIndexedDocument& document) {
        return document.relativePath == "src/retry.ts";
    }));
}

TEST_F(TaskContextTests, AModelCallPassesTheGateOnACollectedContextUntilThePolicyChangesAndAgainAfterARecollection) {
    // Given once for both rounds: the second collection does not ask for the research to be
    // approved again.
    pipeline().approveTaskCapabilityPreflight();
    // One round is collect, be refused for want of an active plan, activate. The assertions inside
    // end only this lambda, so the checks after each call still run.
    const auto collectAndActivate = [&] {
        pipeline().collectTaskContext(false);
        waitUntilIdle();
        // A premise of the round: the refusal below is expected for a task of this type.
        ASSERT_EQ(hub->state().taskRun.taskType, TaskType::implementation);
        // The collection proposed the plan that the gate asks to be active.
        EXPECT_FALSE(pipeline().requireApprovedCapabilityPreflight());
        EXPECT_EQ(hub->state().statusMessage, "Activate a current goal-driven plan before model execution");
        pipeline().activateGoalPlan();
        waitUntilIdle();
        ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active) << hub->state().statusMessage;
    };
    collectAndActivate();
    EXPECT_TRUE(pipeline().requireApprovedCapabilityPreflight()) << hub->state().statusMessage;

    // An edit of the policy file stops the next call, and a new collection binds the context to it.
    world.directory.write("projects/project/.tolvarine/policy.json", R"({"version":1,"rules":[]})");
    // No event is processed between the edit and this call, so the gate itself must notice the
    // changed file.
    EXPECT_FALSE(pipeline().requireApprovedCapabilityPreflight());
    EXPECT_EQ(hub->state().statusMessage,
              "Policy, sandbox, or tool catalog drifted; recollect context before execution");
    // A second full round is needed because the new collection proposes a new plan, which is again
    // not active.
    collectAndActivate();
    EXPECT_TRUE(pipeline().requireApprovedCapabilityPreflight()) << hub->state().statusMessage;
    EXPECT_EQ(hub->state().contextPack.manifest->policyHash, hub->state().projectPolicy.policyHash);
}

TEST_F(TaskContextTests, TheIndexIsWrittenThroughTheEnginesOwnConnectionWhileTheStoreWriterIsHeld) {
    // The hub's writer is held by a job of the test's own: a collection that needed it would not end.
    // The job shares the latch: it may still be waking from it after the test let it go.
    const auto release = std::make_shared<std::latch>(1);
    // A shared pointer runs its deleter even when it holds null, so the latch is released on every
    // way out of the test, a failed assertion included. Otherwise the writer would stay blocked
    // while the fixture is torn down.
    const std::shared_ptr<void> released(nullptr, [release](void*) { release->count_down(); });
    // Queued before the collection starts, so whatever the hub hands to its writer afterwards has
    // to wait behind this job.
    hub->storeWriter()->enqueue([release](LocalSQLiteStore&) { release->wait(); });
    pipeline().collectTaskContext(true);
    EXPECT_EQ(hub->state().statusMessage, "Rebuilding the local content-free RAG index...");
    // Waits for the final status, whose text starts this way whether retrieval was complete or
    // not; the "Rebuilding" status does not match.
    ASSERT_TRUE(test::processEventsUntil([&] { return hub->state().statusMessage.starts_with("Hybrid RAG "); }))
        << hub->state().statusMessage;
    // Read without draining the store first, since a drain would wait for the writer that this
    // test holds.
    const auto head = reread().loadRAGIndexHead();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->snapshot.fingerprint, *hub->state().contextPack.indexFingerprint);
}

TEST_F(TaskContextTests, ACollectionIsRefusedWithoutAPromptOrAResearchOfIt) {
    // `researched` says whether a research is made before the prompt is set, and `refusal` is the
    // exact status expected.
    struct Case {
        const char* prompt;
        bool researched;
        const char* refusal;
    };
    const Case cases[] = {
        {" \n\t", true, "Task prompt is empty"},
        {contextPrompt, false, "Research current task capabilities before collecting context"},
        {"Another prompt than the researched one", false,
         "Research current task capabilities before collecting context"},
    };
    for (const auto& [prompt, researched, refusal] : cases) {
        // Clears what an earlier case left, so each case is refused for its own reason.
        hub->set<WorkbenchField::taskCapabilityPreflight>(std::nullopt);
        // Runs before the case's prompt is set. In the blank case the research is of the prompt
        // from `SetUp`, so a research is present and only the empty prompt can be the reason for
        // the refusal.
        if (researched) research();
        hub->set<WorkbenchField::taskPrompt>(prompt);
        const auto task = hub->state().taskRun;
        pipeline().collectTaskContext(false);
        EXPECT_EQ(hub->state().statusMessage, refusal) << prompt;
        EXPECT_FALSE(hub->state().isBusy) << prompt;
        // A refusal comes before any background work is started, and, as the next check shows,
        // before a new task replaces the current one.
        EXPECT_EQ(hub->tasks().workerCount(), 0u) << prompt;
        EXPECT_EQ(hub->state().taskRun, task) << prompt;
    }
}

TEST_F(TaskContextTests, MandatoryContextOverTheBudgetLeavesThePackAsTheEngineMadeIt) {
    std::string guidance = "# Agents\n";
    // 13,000 words of five characters, with the nine of the heading, make 65,009 characters of
    // guidance, which alone exceeds the budget.
    for (int word = 0; word < 13'000; ++word) guidance += "rule ";
    // The change is left uncommitted, so the collection has to read the file as it lies in the
    // working tree.
    world.directory.write("projects/project/AGENTS.md", guidance);
    pipeline().collectTaskContext(false);
    waitUntilIdle();
    const auto& pack = hub->state().contextPack;
    EXPECT_EQ(hub->state().statusMessage, "Context budget exceeded before retrieval; no model invocation is allowed");
    ASSERT_TRUE(pack.manifest.has_value());
    // The manifest is still there and carries the reason, so the outcome can be told from a pack
    // that was never assembled.
    EXPECT_EQ(pack.manifest->budget.status, ContextBudgetStatus::budgetExceeded);
    // Nothing was retrieved, and the research's evidence was not added.
    EXPECT_TRUE(pack.evidence.empty());
    EXPECT_EQ(pack.degradedReason, std::string(LocalWorkflowEngine::budgetExceededReason));
}

TEST_F(TaskContextTests, AStopEndsTheCollectionsRunningCommandAndStartsNothingMore) {
    // Taken from the hub's state and not from `project`, because the runner compares the path
    // letter for letter.
    stopWaiting->hold(hub->state().selectedProjectPath);
    pipeline().collectTaskContext(false);
    // Makes sure the command is really running before the stop. This blocks the test's thread
    // without processing events, which works because the collection runs on a worker.
    ASSERT_TRUE(stopWaiting->waitUntilWaiting());
    // Requests the stop that the held command waits for; nothing else would let it go on.
    hub->tasks().cancelAll();
    waitUntilIdle();
    const auto& pack = hub->state().contextPack;
    EXPECT_TRUE(pack.evidence.empty());
    // A stopped collection still delivers a pack, but one marked incomplete, with the stop as the
    // last of its reasons.
    EXPECT_EQ(pack.retrievalStatus, RAGRetrievalStatus::incomplete);
    ASSERT_TRUE(pack.retrievalDiagnostics.has_value());
    EXPECT_EQ(pack.retrievalDiagnostics->degradedReasons.back(), RAGCollector::stoppedReason);
}

TEST_F(TaskContextTests, TheLaterOfTwoContextRequestsWins) {
    stopWaiting->hold(hub->state().selectedProjectPath);
    pipeline().collectTaskContext(false);
    ASSERT_TRUE(stopWaiting->waitUntilWaiting());
    // Lets the second collection run its commands freely. The first is already inside its wait,
    // which does not look at the held folder again.
    stopWaiting->hold({});
    // The second collection ends first; the first, stopped afterwards, is not applied over it.
    pipeline().collectTaskContext(false);
    // `waitUntilIdle` would not do here: the first collection is still held and keeps the hub
    // busy. One claim left means that the second has ended.
    ASSERT_TRUE(test::processEventsUntil([&] { return hub->tasks().claims().size() == 1; }));
    // A copy of the state, not a reference, so the comparisons below see what the second
    // collection left.
    const auto second = hub->state();
    ASSERT_TRUE(second.contextPack.manifest.has_value());
    // Only now does the first collection end, with its result arriving last; the task and the pack
    // must stay those of the second.
    hub->tasks().cancelAll();
    waitUntilIdle();
    EXPECT_EQ(hub->state().taskRun, second.taskRun);
    EXPECT_EQ(hub->state().contextPack, second.contextPack);
}

// ---- the local query expansion ----

/// A local endpoint of the expansion's provider.
UserModelEndpoint localEndpoint(std::optional<std::string> baseURL, bool enabled = true) {
    // Only the address and the enabled flag vary between the tests. The model's id is the one
    // expected in the request sent to the server.
    return UserModelEndpoint::make({.id = Uuid::random(),
                                    .provider = ModelProvider::localOllamaCompatible,
                                    .displayName = "Local model",
                                    .modelID = "qwen-local",
                                    .baseURL = std::move(baseURL),
                                    .enabled = enabled});
}

// Adds a loopback model to the fixture above and keeps its project, prompt and research.
class QueryExpansionTests : public TaskContextTests {
protected:
    void SetUp() override {
        TaskContextTests::SetUp();
        // A context collected first, so that an expansion replaces a pack with a manifest.
        pipeline().collectTaskContext(false);
        waitUntilIdle();
    }

    /// The model answers with this from now on.
    void replyWith(std::string body) {
        // The server's handler takes the same lock, so a reply changed during a test is never read
        // half written.
        const std::lock_guard lock(m_replyMutex);
        m_reply = std::move(body);
    }

    // The mutex and the reply are declared before the server whose handler uses them. Members are
    // destroyed in reverse order, so the server goes first.
    std::mutex m_replyMutex;
    // All three lists are present, even the empty one; the refusal test sends an object with
    // `terms` alone and expects it to be rejected.
    std::string m_reply =
        json::dump(Json{{"terms", {"backoff"}}, {"symbols", {"UploadQueue"}}, {"paths", Json::array()}});
    /// Answers with the reply and records every request.
    LoopbackHTTPServer server{[this](const RecordedHTTPRequest&) {
        CannedHTTPResponse response;
        const std::lock_guard lock(m_replyMutex);
        response.body = m_reply;
        response.headers = {{"Content-Type", "application/json"}};
        return response;
    }};
    // A second usable endpoint whose only purpose is to show that it is never contacted.
    LoopbackHTTPServer otherServer{[](const RecordedHTTPRequest&) { return CannedHTTPResponse{}; }};
};

TEST_F(QueryExpansionTests, AnExpansionSendsOnlyThePlanToTheFirstLocalEndpointAndDropsTheManifest) {
    EXPECT_FALSE(pipeline().localRAGExpansionAvailable());
    // The order is the point: the disabled endpoint and the one with an empty address are passed
    // over, the third is used, and the fourth, though just as usable, is left alone.
    hub->set<WorkbenchField::customModels>({localEndpoint(server.url(""), false), localEndpoint(""),
                                            localEndpoint(server.url("")), localEndpoint(otherServer.url(""))});
    EXPECT_TRUE(pipeline().localRAGExpansionAvailable());
    const auto before = hub->state();
    hub->degradedContextApproval() =
        DegradedContextApproval{before.taskRun.id, "query", "index", "policy", "binding", hub->now(), Uuid::random()};

    pipeline().expandRAGQueryWithLocalModel();
    EXPECT_EQ(hub->state().statusMessage,
              "Sending the redacted deterministic query plan to the approved loopback model...");
    EXPECT_TRUE(hub->state().isBusy);
    waitUntilIdle();
    EXPECT_EQ(hub->state().statusMessage, "Local add-only query expansion applied");

    const auto requests = server.requests();
    // Ends the test if the count is wrong, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(otherServer.connectionCount(), 0u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    const auto sent = json::parse(requests[0].body);
    EXPECT_EQ(sent["model"], "qwen-local");
    const auto message = sent["messages"][0]["content"].get<std::string>();
    EXPECT_TRUE(message.starts_with(LocalQueryExpansionClient::promptPrefix));
    // The phrase stands in the prompt word for word, so finding it would mean that the prompt's
    // text was sent along. Single terms of the plan may still appear.
    EXPECT_EQ(message.find("failed upload is retried"), std::string::npos);

    const auto& state = hub->state();
    ASSERT_TRUE(state.lastPolicyDecision.has_value());
    // The recorded decision asks for approval, and yet the request went out: calling the expansion
    // is itself the approval for that one request.
    EXPECT_EQ(state.lastPolicyDecision->effect, PolicyEffect::requireApproval);
    const auto& pack = state.contextPack;
    // The expansion replaces the pack with a new one but stays on the same task, unlike a
    // collection, which makes a new task.
    EXPECT_NE(pack.id, before.contextPack.id);
    EXPECT_EQ(pack.taskID, before.taskRun.id);
    EXPECT_EQ(pack.tokenBudget, before.contextPack.tokenBudget);
    EXPECT_FALSE(pack.manifest.has_value());
    ASSERT_TRUE(pack.queryPlanSummary.has_value());
    EXPECT_TRUE(pack.queryPlanSummary->usedLocalExpansion);
    EXPECT_EQ(pack.retrievalStatus, pack.retrievalDiagnostics->status);
    EXPECT_EQ(state.taskRun, before.taskRun);
    EXPECT_FALSE(state.degradedContextApproval.has_value());

    // A model call now needs a context collected afresh.
    pipeline().approveTaskCapabilityPreflight();
    // The plan is only proposed at this point too, but the status names the manifest, so the
    // missing manifest is reported before the inactive plan.
    EXPECT_FALSE(pipeline().requireApprovedCapabilityPreflight());
    EXPECT_EQ(hub->state().statusMessage, "A fresh context manifest is required before model execution");

    // Each expansion needs an approval of its own, and makes one.
    pipeline().expandRAGQueryWithLocalModel();
    waitUntilIdle();
    // The count is a total for the whole test: one request for each of the two expansions.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(QueryExpansionTests, AnExpansionThatIsRefusedOrFailsSendsNothingAndKeepsThePlan) {
    const auto expansionUnavailable = "Local expansion was unavailable or invalid; deterministic plan retained";
    // `policy` is the content of the project's policy file, or null for none. `started` tells a
    // refusal within the call from a failure in the background, and `requests` counts what reaches
    // the local server during the case.
    struct Case {
        const char* what;
        std::vector<UserModelEndpoint> endpoints;
        const char* policy;
        const char* status;
        bool started;
        std::size_t requests;
    };
    // The rule denies provider calls to the loopback address only, and its explanation is expected
    // back unchanged as the hub's status.
    const auto denial = R"({"version":1,"rules":[{"id":"no-local-models","effect":"deny","actions":["providerInvoke"],)"
                        R"("remoteHosts":["127.0.0.1"],"explanation":"Local models are not allowed here."}]})";
    const Case cases[] = {
        {"no endpoint", {}, nullptr, "Configure an enabled loopback Ollama-compatible endpoint first", false, 0},
        {"a disabled endpoint",
         {localEndpoint(server.url(""), false)},
         nullptr,
         "Configure an enabled loopback Ollama-compatible endpoint first",
         false,
         0},
        {"a base URL that is no URL",
         {localEndpoint("not a url")},
         nullptr,
         "Configure an enabled loopback Ollama-compatible endpoint first",
         false,
         0},
        {"a denied provider call",
         {localEndpoint(server.url(""))},
         denial,
         "Local models are not allowed here.",
         false,
         0},
        {"an endpoint off this machine", {localEndpoint("http://192.0.2.1:9")}, nullptr, expansionUnavailable, true, 0},
        {"a reply that is not the strict object",
         {localEndpoint(server.url(""))},
         nullptr,
         expansionUnavailable,
         true,
         1},
    };
    for (const auto& [what, endpoints, policy, status, started, requests] : cases) {
        SCOPED_TRACE(what);
        // This object lacks `symbols` and `paths`. The reply stays in force afterwards, so this
        // case has to be the last one that reaches the server.
        if (std::string(what).starts_with("a reply")) replyWith(R"({"terms":["backoff"]})");
        const auto policyFile = std::filesystem::path(project) / ".tolvarine/policy.json";
        // Removes the denial of an earlier case, which would otherwise refuse the later ones;
        // removing a file that does not exist is no error here.
        std::filesystem::remove(policyFile);
        if (policy) world.directory.write("projects/project/.tolvarine/policy.json", policy);
        hub->set<WorkbenchField::customModels>(endpoints);
        // The server keeps its requests across cases, so each case counts only the difference.
        const auto sentBefore = server.requests().size();
        const auto before = hub->state();

        pipeline().expandRAGQueryWithLocalModel();
        // Checked before events are processed: a refusal must never have made the hub busy.
        EXPECT_EQ(hub->state().isBusy, started);
        waitUntilIdle();
        EXPECT_EQ(hub->state().statusMessage, status);
        EXPECT_EQ(server.requests().size() - sentBefore, requests);
        const auto& pack = hub->state().contextPack;
        // An expansion that started and failed still replaces the pack with one built from the
        // deterministic plan and without a manifest, so a model call needs a new collection. One
        // refused before starting leaves the pack untouched, manifest included.
        if (started) {
            EXPECT_FALSE(pack.manifest.has_value());
            EXPECT_FALSE(pack.queryPlanSummary->usedLocalExpansion);
        } else {
            EXPECT_EQ(pack, before.contextPack);
        }
    }
    ASSERT_TRUE(hub->state().lastPolicyDecision.has_value());
}

}  // namespace
}  // namespace tolvarine
