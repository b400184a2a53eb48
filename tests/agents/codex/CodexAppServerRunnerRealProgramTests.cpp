// The runner against the real Codex program, whole turns included: the program talks to a loopback
// model server that the test starts (tests/support/fake-responses-server), so no account or network is
// needed. Skipped when the program is not installed (TOLVARINE_TEST_CODEX names it).
#include "codex/CodexAppServerRunner.hpp"
#include "codex/CodexAppServerTranscript.hpp"

#include "ProcessWatch.hpp"
#include "RealCodex.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/ChildReaper.hpp"
#include "governance/SandboxProfileResolver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include <unistd.h>

using namespace tolvarine;

namespace {

using Kind = CodexAppServerEventKind;

#define REQUIRE_INSTALLED_CODEX(codex)         \
    const auto codex = test::installedCodex(); \
    if (!codex) GTEST_SKIP() << test::realCodexMissing;

Json plan(std::initializer_list<Json> steps) {
    return Json(steps);
}

TEST(CodexAppServerRunnerRealProgram, HandshakesStartsAThreadAndStopsOnCancel) {
    REQUIRE_INSTALLED_CODEX(codex);
    test::FakeModelServer server(Json::array({plan({{{"hang", 600}}})}));
    test::CodexHome home(*codex, server);
    CodexAppServerRunner runner(home.program());
    auto stream = runner.stream("Say hello.", home.project(), std::nullopt);
    std::vector<Kind> kinds;
    std::optional<std::string> threadID;
    while (auto event = stream.next()) {
        kinds.push_back(event->kind);
        if (event->kind == Kind::threadStarted) {
            threadID = event->identifier;
            runner.cancel();
        }
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), Kind::processStarted);
    ASSERT_TRUE(threadID);
    EXPECT_FALSE(threadID->empty());
    EXPECT_NE(kinds.back(), Kind::failed);
}

// The model connection drops once; the program retries and completes the turn. The retry is a status
// line, not a failure, and the usage the program reports beside the turn reaches the final event.
TEST(CodexAppServerRunnerRealProgram, ATurnCutOnceIsRetriedAndItsUsageReported) {
    REQUIRE_INSTALLED_CODEX(codex);
    test::FakeModelServer server(
        Json::array({plan({{{"partial", "Hel"}}, {{"cut", true}}}),
                     plan({{{"text", "Hello there."}},
                           {{"usage", {{"input", 1234}, {"cached", 234}, {"output", 56}, {"reasoning", 7}}}}})}));
    test::CodexHome home(*codex, server);
    CodexAppServerRunner runner(home.program());
    auto stream = runner.stream("Say hello.", home.project(), std::nullopt);

    auto transcript = CodexAppServerTranscript::newSession(Uuid::random(), SystemClock());
    TranscriptTally tally;
    std::vector<Kind> kinds;
    std::optional<CodexAppServerEvent> final;
    while (auto event = stream.next()) {
        kinds.push_back(event->kind);
        transcript.apply(*event, tally);
        if (event->kind == Kind::completed || event->kind == Kind::failed) final = *event;
    }
    ASSERT_TRUE(final) << "the turn did not end";
    EXPECT_EQ(final->kind, Kind::completed) << final->text;
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), Kind::retrying), kinds.end());
    const auto usage = TokenUsage::make(MetricAvailability::providerReported, 1234, 234, 56, 7);
    EXPECT_EQ(final->tokenUsage, usage);
    EXPECT_EQ(transcript.status, CodexAppServerTranscriptStatus::completed);
    EXPECT_EQ(transcript.reportedTokenUsage, usage);
    const bool retryShown = std::any_of(transcript.entries.begin(), transcript.entries.end(), [](const auto& entry) {
        return entry.kind == CodexAppServerTranscriptEntryKind::system && entry.text.starts_with("Reconnecting");
    });
    EXPECT_TRUE(retryShown);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A typed turn in which the model runs one command and then answers: the command reaches the stream as
// a tool call, its output goes back to the model (the program waits for the command to end, however long
// its sandbox takes to start on a loaded machine), and the turn completes. (Codex 0.171 reports no item
// end for a command its unified exec started, and streams the output of a short one only sometimes.)
TEST(CodexAppServerRunnerRealProgram, ATurnThatRunsOneCommandReportsItAsToolActivity) {
    REQUIRE_INSTALLED_CODEX(codex);
    test::FakeModelServer server(Json::array(
        {plan({{{"toolCall", "echo tool-ran"}, {"yieldMs", 30000}}}), plan({{{"text", "The command ran."}}})}));
    test::CodexHome home(*codex, server);
    CodexRunRequest request;
    request.prompt = "Run the command.";
    request.cwd = home.project();
    request.sandboxPolicy =
        SandboxProfileResolver{}.resolve(TaskType::implementation, home.project(), std::string(64, 'a'));
    request.envelope.promptFingerprint = PromptPrivacy::fingerprint(request.prompt);
    request.envelope.policyHash = request.sandboxPolicy.policyHash;
    request.envelope.contextFingerprint = std::string(64, 'c');
    request.envelope.sandboxFingerprint = request.sandboxPolicy.fingerprint();
    request.traceContext.traceparent = W3CTraceContext::makeTraceparent();
    CodexAppServerRunner runner(home.program());
    auto stream = runner.stream(request);

    std::vector<Kind> kinds;
    std::optional<CodexAppServerEvent> started;
    std::string answer;
    while (auto event = stream.next()) {
        kinds.push_back(event->kind);
        if (event->kind == Kind::toolStarted && !started) started = *event;
        if (event->kind == Kind::assistantDelta) answer += event->text;
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), Kind::completed);
    ASSERT_TRUE(started && started->toolCall);
    EXPECT_EQ(started->toolCall->descriptorID, "codex.commandExecution");
    EXPECT_EQ(answer, "The command ran.");
    // The command's output went back to the model.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].dump().find("tool-ran"), std::string::npos);
}

// A tool command of the turn is still running, with a background process of its own, when the user
// cancels: nothing of it is left running afterwards.
TEST(CodexAppServerRunnerRealProgram, ACancelLeavesNothingOfTheTurnsCommandsRunning) {
    REQUIRE_INSTALLED_CODEX(codex);
    // Durations no other process uses, to find the command's processes by their arguments.
    const auto background = std::to_string(3'000'000 + ::getpid() % 100'000);
    const auto foreground = std::to_string(3'200'000 + ::getpid() % 100'000);
    test::FakeModelServer server(
        Json::array({plan({{{"toolCall", "sleep " + background + " & echo started; sleep " + foreground}}}),
                     plan({{{"hang", 600}}})}));
    test::CodexHome home(*codex, server);
    CodexAppServerRunner runner(home.program());
    auto stream = runner.stream("Run the command.", home.project(), std::nullopt);
    // The command's processes are looked for from the start, not from an event: the program reports no
    // start for a command its unified exec runs and streams the output of so short a line only
    // sometimes, and the sandbox may take seconds to start on a loaded machine. Should the command
    // never start, the turn is cancelled after two minutes so that the test fails with a message
    // instead of waiting on the hung model.
    std::vector<pid_t> commands;
    std::jthread watcher([&](std::stop_token stop) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            auto seen = test::processesRunning({"sleep", background});
            const auto more = test::processesRunning({"sleep", foreground});
            seen.insert(seen.end(), more.begin(), more.end());
            if (seen.size() >= 2) {
                commands = std::move(seen);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!stop.stop_requested()) runner.cancel();
    });

    std::optional<CodexAppServerEvent> final;
    while (auto event = stream.next())
        if (event->kind == Kind::completed || event->kind == Kind::failed) final = *event;
    watcher.request_stop();
    watcher.join();
    if (commands.empty() && final) GTEST_SKIP() << "The program could not run the command here: " << final->text;
    ASSERT_EQ(commands.size(), 2u) << "the turn's two commands were not both seen running";
    EXPECT_FALSE(final) << "a cancelled turn ends without a final event";
    EXPECT_TRUE(test::waitUntilNoneRuns(commands));
    EXPECT_TRUE(test::processesRunning({"sleep", background}).empty());
}

}  // namespace
