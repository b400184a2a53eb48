/*
 * Runs the app-server runner against a scripted fake program and checks both sides of the
 * conversation: the events the stream yields and the JSON lines the runner writes. A test usually
 * builds a FakeAppServer, gives the path of its wrapper to a runner, and drains the stream with
 * collect(). Outcome keeps the events apart from the exception text, so a failed event and a
 * stream that ends by throwing can be told apart. The fake is another process, so its record is
 * read after the stream has ended or after waitForWritten(), and its exit is polled for with
 * waitForExit().
 */
#include "codex/CodexAppServerRunner.hpp"
#include "codex/CodexExecutableResolver.hpp"

#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/ChildReaper.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "governance/SandboxProfileResolver.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include "TestPaths.hpp"

using namespace tolvarine;

namespace {

using Kind = CodexAppServerEventKind;

// A namespace-scope string, normally built before main() runs, so supportDirectory() cannot depend
// on anything a test sets up.
const std::string fakeServer = test::supportDirectory() + "/fake-codex-app-server";
// One value for both the resolver and the envelope in typedRequest(), so that the two agree on the
// policy.
const std::string policyHash(64, 'a');

// What a drained stream left behind: the events that came before its end, and the what() of the
// exception that ended it. An empty error means next() simply had no more events.
struct Outcome {
    std::vector<CodexAppServerEvent> events;
    std::optional<std::string> error;

    // Comparing the whole list of kinds checks the order and also that nothing extra came in
    // between.
    std::vector<Kind> kinds() const {
        std::vector<Kind> all;
        for (const auto& event : events) all.push_back(event.kind);
        return all;
    }
};

// Takes the stream by value, so it is gone once the call is over; a test that holds a stream in a
// variable moves it in. Events received before an exception are kept, which lets a test check a
// failed event together with the error thrown after it.
Outcome collect(EventStream<CodexAppServerEvent> stream) {
    Outcome outcome;
    try {
        while (auto event = stream.next()) outcome.events.push_back(std::move(*event));
    } catch (const std::exception& error) {
        // Only exceptions derived from std::exception become a text here; anything else would pass
        // through and fail the test.
        outcome.error = error.what();
    }
    return outcome;
}

// One fake app-server program per test: a wrapper that runs the fake with this test's script and records
// what the runner writes.
class FakeAppServer {
public:
    // Without a script the wrapper passes no --script option and the fake plays a complete turn of
    // its own, the one the first test below spells out. With a script it plays exactly the given
    // steps.
    explicit FakeAppServer(const std::optional<Json>& script = std::nullopt) {
        // exec replaces the shell with the fake, so the process the runner started is the fake
        // itself and a signal sent to it does not stop at a shell in between. The single quotes
        // keep spaces in the paths intact; the paths must not contain a single quote themselves.
        std::string command = "#!/bin/sh\nexec '" + fakeServer + "' --record '" + record().string() +
                              "' --exit-marker '" + exitMarker().string() + "'";
        if (script) {
            m_directory.write("script.json", json::dump(*script));
            command += " --script '" + (m_directory.path() / "script.json").string() + "'";
        }
        // "$@" hands on the runner's own arguments after the fake's options, each as one word. A
        // freshly written file normally lacks the execute bit, so the chmod that follows is needed
        // before the runner can start it.
        m_directory.write("codex", command + " \"$@\"\n");
        ::chmod(path().c_str(), 0755);
    }

    std::string path() const { return (m_directory.path() / "codex").string(); }
    // Its absence is also evidence: the refusal test takes a missing record as proof that no
    // process ran.
    std::filesystem::path record() const { return m_directory.path() / "record.jsonl"; }
    // Polled by waitForExit(); the tests take its existence to mean that the fake has ended.
    std::filesystem::path exitMarker() const { return m_directory.path() / "exited"; }
    std::filesystem::path folder() const { return m_directory.path(); }

    // Reads the whole record afresh on each call, one JSON value per line. A record that does not
    // exist yet counts as no lines, so polling may begin before the child has started.
    std::vector<Json> written() const {
        std::vector<Json> lines;
        if (!std::filesystem::exists(record())) return lines;
        std::istringstream input(test::readFile(record()));
        for (std::string line; std::getline(input, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    // The fake has read this many lines: it is up and has its signal handling in place.
    bool waitForWritten(std::size_t count) const {
        // 500 tries with 20 ms between them give the child about ten seconds before the wait
        // counts as failed.
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (written().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The child may end a little after its stream does, so one look at the marker would be a race.
    // The wait has the same bound of about ten seconds and returns as soon as the marker is there.
    bool waitForExit() const {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (std::filesystem::exists(exitMarker())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    // Holds the wrapper, the script, the record and the marker, so the fake object has to live at
    // least as long as the sessions that use it.
    test::TemporaryDirectory m_directory;
};

// A script step in which the fake sends this object to the runner. The inner braces are one key
// and its value, which makes the result an object with the single key "send".
Json send(Json object) {
    return Json{{"send", std::move(object)}};
}
// A script step that holds the script back until the runner has sent this method, so that an
// answer cannot come before its request.
Json await(const char* method) {
    return Json{{"await", method}};
}

// The opening of every scripted conversation, up to the turn's start.
Json opening() {
    // The ids follow the order of the runner's requests: 1 answers initialize, 2 the thread's
    // start, 3 the turn's start. The runner also sends "initialized" between the first two, but as
    // a notification without an id it gets no answer and needs no step here.
    return Json::array({await("initialize"), send({{"id", 1}, {"result", Json::object()}}), await("thread/start"),
                        send({{"id", 2}, {"result", {{"thread", {{"id", "thread-1"}}}}}}), await("turn/start"),
                        send({{"id", 3}, {"result", {{"turn", {{"id", "turn-1"}}}}}})});
}

// The added steps play once the turn has started, when the runner is waiting for the turn's events
// and its end.
Json openingThen(std::initializer_list<Json> steps) {
    auto script = opening();
    for (const auto& step : steps) script.push_back(step);
    return script;
}

// Builds a request that the runner accepts: the envelope's fingerprints are taken from the very
// prompt and sandbox policy set above them. The order matters, since a fingerprint taken before
// its source is set would describe something else and the request would be refused as drifted.
CodexRunRequest typedRequest(const std::filesystem::path& root, TaskType taskType = TaskType::implementation) {
    CodexRunRequest request;
    request.prompt = "Fix the failing test.";
    request.cwd = root;
    request.sandboxPolicy = SandboxProfileResolver{}.resolve(taskType, root, policyHash);
    request.envelope.promptFingerprint = PromptPrivacy::fingerprint(request.prompt);
    request.envelope.policyHash = policyHash;
    // Unlike its neighbours this one is not derived from the request. The text "unavailable" in
    // its place is refused, as a test below shows.
    request.envelope.contextFingerprint = std::string(64, 'c');
    request.envelope.sandboxFingerprint = request.sandboxPolicy.fingerprint();
    // In the W3C trace context form: version, trace id, parent id and flags. The first test
    // expects it word for word in the initialize request.
    request.traceContext.traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
    return request;
}

TEST(CodexAppServerRunner, ATypedTurnRunsFromHandshakeToCompletion) {
    FakeAppServer codex;
    CodexAppServerRunner runner(codex.path());
    const auto outcome = collect(runner.stream(typedRequest(codex.folder())));

    // The text after << is evaluated only when the check fails, which is just when error holds a
    // value, so an empty optional is not dereferenced.
    EXPECT_FALSE(outcome.error) << *outcome.error;
    // The turnStarted right before the end comes from the turn/completed message, whose turn id is
    // reported before the final event; the "turn-9" test below shows this on its own. Of the two
    // at the beginning, one comes from the answer to turn/start: a script that sends only that
    // answer gets a single one.
    EXPECT_EQ(outcome.kinds(),
              (std::vector<Kind>{Kind::processStarted, Kind::threadStarted, Kind::turnStarted, Kind::turnStarted,
                                 Kind::assistantDelta, Kind::assistantDelta, Kind::toolStarted, Kind::commandOutput,
                                 Kind::toolCompleted, Kind::turnStarted, Kind::completed}));
    EXPECT_EQ(outcome.events[1].identifier, "thread-1");
    EXPECT_EQ(outcome.events[4].text, "Hello ");
    EXPECT_EQ(outcome.events[4].identifier, "msg-1") << "the message item each piece belongs to";
    EXPECT_EQ(outcome.events[6].toolCall->descriptorID, "codex.commandExecution");
    EXPECT_EQ(outcome.events[7].text, "");  // Command output is never carried.
    const auto& final = outcome.events.back();
    EXPECT_EQ(final.text, "Codex turn completed.");
    ASSERT_TRUE(final.tokenUsage);
    EXPECT_EQ(final.tokenUsage->inputTokens, 10);
    EXPECT_EQ(final.tokenUsage->outputTokens, 5);
    // Absent and not zero: the optional keeps a count that is not known apart from a count of 0.
    EXPECT_FALSE(final.tokenUsage->cachedInputTokens);
    ASSERT_TRUE(final.cost);
    EXPECT_EQ(final.cost->currency, "USD");

    const auto written = codex.written();
    // An ASSERT, because the indexed reads below need all four lines: initialize, initialized,
    // thread/start and turn/start.
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0]["method"], "initialize");
    EXPECT_EQ(written[0]["trace"], Json({{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}}));
    // Compared as a whole, which also shows that the notification has neither an id nor a trace.
    EXPECT_EQ(written[1], Json({{"method", "initialized"}}));
    EXPECT_EQ(written[2]["method"], "thread/start");
    // The same sandbox is spelled in two ways: "workspace-write" for the thread here, and the type
    // "workspaceWrite" in the turn's policy below.
    EXPECT_EQ(written[2]["params"]["sandbox"], "workspace-write");
    EXPECT_EQ(written[2]["params"]["ephemeral"], true);
    // A request without a model leaves the key out instead of sending null.
    EXPECT_FALSE(written[2]["params"].contains("model"));
    EXPECT_EQ(written[3]["params"]["threadId"], "thread-1");
    EXPECT_EQ(written[3]["params"]["input"][0]["text"], "Fix the failing test.");
    EXPECT_EQ(written[3]["params"]["sandboxPolicy"]["type"], "workspaceWrite");
    EXPECT_TRUE(codex.waitForExit());
}

TEST(CodexAppServerRunner, APlainTurnSendsNoTraceNoSandboxPolicyAndParsesNoItems) {
    FakeAppServer codex;
    CodexAppServerRunner runner(codex.path());
    // The fake plays the same turn as in the test above, tool items included, so the missing tool
    // events are the doing of this plain overload and not of the script.
    const auto outcome = collect(runner.stream("hello", codex.folder(), std::string("gpt-test")));
    EXPECT_FALSE(outcome.error);
    for (const auto& event : outcome.events) {
        EXPECT_NE(event.kind, Kind::toolStarted);
        EXPECT_NE(event.kind, Kind::toolCompleted);
    }
    const auto written = codex.written();
    ASSERT_EQ(written.size(), 4u);
    for (const auto& line : written) EXPECT_FALSE(line.contains("trace"));
    EXPECT_EQ(written[2]["params"]["ephemeral"], true);
    EXPECT_EQ(written[2]["params"]["model"], "gpt-test");
    // The plain overload is given no sandbox policy, and the turn then has no such key at all.
    EXPECT_FALSE(written[3]["params"].contains("sandboxPolicy"));
}

TEST(CodexAppServerRunner, ResumesAThreadOnlyForAPresentNonEmptyID) {
    struct Case {
        std::optional<std::string> resume;
        const char* method;
    };
    // Absent and empty both start a new thread. Two spaces are not empty, so they count as an id
    // and are sent on untrimmed.
    for (const auto& [resume, method] : {Case{std::nullopt, "thread/start"}, Case{std::string(), "thread/start"},
                                         Case{std::string("  "), "thread/resume"}}) {
        // The answer to request 2 is an empty object without a thread, so each case ends right
        // after the one request under test.
        FakeAppServer codex(Json::array({await("initialize"), send({{"id", 1}, {"result", Json::object()}}),
                                         await(method), send({{"id", 2}, {"result", Json::object()}})}));
        CodexAppServerRunner runner(codex.path());
        const auto outcome = collect(runner.stream(CodexPersistentSessionRequest{"next", codex.folder(), {}, resume}));
        // Comparing the optional with a text also fails when the optional is empty, so no separate
        // check for a value is needed.
        EXPECT_EQ(outcome.error, "Codex app-server did not return a thread ID.");
        // The missing thread id ends the stream without a failed event.
        EXPECT_EQ(outcome.kinds(), std::vector<Kind>{Kind::processStarted});
        const auto written = codex.written();
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(written[2]["method"], method);
        if (std::string(method) == "thread/resume") {
            EXPECT_EQ(written[2]["params"]["threadId"], "  ");
            // A resumed thread already exists, so the request does not say whether it is to be
            // kept.
            EXPECT_FALSE(written[2]["params"].contains("ephemeral"));
        } else {
            EXPECT_EQ(written[2]["params"]["ephemeral"], false);  // Persistent sessions keep their thread.
        }
    }
}

TEST(CodexAppServerRunner, RefusesADriftedOrUngovernedRequestBeforeAnyProcessStarts) {
    FakeAppServer codex;
    CodexAppServerRunner runner(codex.path());
    // A valid request; each case below copies it and breaks one thing.
    const auto base = typedRequest(codex.folder());
    struct Case {
        CodexRunRequest request;
        std::string message;
    };
    std::vector<Case> cases;
    auto edited = base;
    // The envelope still holds the fingerprint of the old prompt, so the two no longer match.
    edited.prompt += " And delete the tests.";
    cases.push_back(
        {edited, "Execution envelope, prompt, policy, or sandbox drifted before the Codex runner started."});
    auto network = base;
    // Changed after the fingerprint was taken, which makes this the same kind of drift, this time
    // in the sandbox policy.
    network.sandboxPolicy.commandNetworkEnabled = true;
    cases.push_back(
        {network, "Execution envelope, prompt, policy, or sandbox drifted before the Codex runner started."});
    auto noContext = base;
    noContext.envelope.contextFingerprint = "unavailable";
    cases.push_back({noContext, "A current context manifest is required before the Codex runner starts."});
    auto danger = base;
    danger.sandboxPolicy.mode = SandboxMode::dangerFullAccess;
    // The fingerprint is renewed here, so the drift check has nothing to find and the request is
    // refused for the mode itself.
    danger.envelope.sandboxFingerprint = danger.sandboxPolicy.fingerprint();
    // The expected message is taken from the validator itself, so the test does not repeat its
    // wording. If validate() did not throw, the case would be missing and the count of four below
    // would fail.
    try {
        SandboxProfileResolver{}.validate(danger.sandboxPolicy, danger.sandboxPolicy, policyHash);
    } catch (const SandboxResolutionError& error) {
        cases.push_back({danger, error.what()});
    }
    ASSERT_EQ(cases.size(), 4u);

    // All cases go through one runner, so a refusal must also leave it able to take the next
    // request.
    for (const auto& [request, message] : cases) {
        const auto outcome = collect(runner.stream(request));
        ASSERT_EQ(outcome.kinds(), std::vector<Kind>{Kind::failed}) << message;
        EXPECT_EQ(outcome.events[0].text, message);
        // A refusal is told twice with the same text: as the only event, and as the exception that
        // ends the stream.
        EXPECT_EQ(outcome.error, message);
    }
    // Looked at after all four refusals: no fake ever ran, since it would have left a record.
    EXPECT_FALSE(std::filesystem::exists(codex.record()));
}

TEST(CodexAppServerRunner, AReadOnlyRequestAsksForTheReadOnlySandbox) {
    FakeAppServer codex;
    CodexAppServerRunner runner(codex.path());
    const auto outcome = collect(runner.stream(typedRequest(codex.folder(), TaskType::question)));
    EXPECT_FALSE(outcome.error);
    const auto written = codex.written();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[2]["params"]["sandbox"], "read-only");
    // Dumped with sorted keys, so the comparison does not depend on the order in which the runner
    // writes them.
    EXPECT_EQ(json::dumpSorted(written[3]["params"]["sandboxPolicy"], false),
              R"({"access":{"type":"fullAccess"},"type":"readOnly"})");
}

TEST(CodexAppServerRunner, StopsForInputOnAServerRequestWithTheMethodRedactedAndCut) {
    // 14 characters and 300 more make 314, so the cut at 200 keeps the prefix and 186 of the
    // letters.
    const std::string longMethod = "item/approval/" + std::string(300, 'm');
    // A message with both an id and a method is a request from the server that expects an answer.
    // The runner gives none: it reports needsInput and stops.
    FakeAppServer codex(
        Json::array({await("initialize"), send({{"id", 7}, {"method", longMethod}, {"params", Json::object()}})}));
    CodexAppServerRunner runner(codex.path());
    const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
    ASSERT_EQ(outcome.kinds(), (std::vector<Kind>{Kind::processStarted, Kind::needsInput}));
    const auto& needsInput = outcome.events[1];
    EXPECT_EQ(needsInput.identifier, longMethod.substr(0, 200));
    // The sentence carries the method as already cut, so a long method cannot make the message
    // long.
    EXPECT_EQ(needsInput.text, "Codex app-server requested interactive handling for " + longMethod.substr(0, 200) +
                                   ". The local session stopped without auto-approving it.");
    EXPECT_EQ(outcome.error, needsInput.text);
    EXPECT_TRUE(codex.waitForExit());
}

TEST(CodexAppServerRunner, ErrorsFromTheAgentFailTheSessionOnceWithARedactedMessage) {
    // Shaped like a key, so that the redactor replaces it as a whole.
    const std::string secret = "sk-proj-" + std::string(40, 'Z');
    struct Case {
        Json step;
        std::string text;
    };
    // The cases are an error answering the runner's own request, one under an id the runner never
    // used and without a message, an error notification with a message, and one with empty params.
    // Where no message is given, a fixed sentence takes its place.
    const std::vector<Case> cases = {
        {send({{"id", 1}, {"error", {{"message", "bad key " + secret}}}}), "bad key [REDACTED]"},
        {send({{"id", 99}, {"error", {{"code", 5}}}}), "Codex app-server returned a JSON-RPC error."},
        {send({{"method", "error"}, {"params", {{"error", {{"message", "quota"}}}}}}), "quota"},
        {send({{"method", "error"}, {"params", Json::object()}}), "Codex app-server reported an error."},
    };
    for (const auto& [step, text] : cases) {
        FakeAppServer codex(Json::array({await("initialize"), step}));
        CodexAppServerRunner runner(codex.path());
        const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
        // Exactly one failed event, although the same text also ends the stream as an exception.
        ASSERT_EQ(outcome.kinds(), (std::vector<Kind>{Kind::processStarted, Kind::failed})) << text;
        EXPECT_EQ(outcome.events[1].text, text);
        EXPECT_EQ(outcome.error, text);
    }
}

TEST(CodexAppServerRunner, ATurnThatEndsWithAnotherStatusFailsWithoutAnError) {
    // The turn id differs from the "turn-1" of the opening, so the check on the last but one event
    // can only be met by the id in this message.
    FakeAppServer codex(openingThen({send(
        {{"method", "turn/completed"},
         {"params", {{"turn", {{"id", "turn-9"}, {"status", "interrupted"}}}, {"usage", {{"inputTokens", "12"}}}}}})}));
    CodexAppServerRunner runner(codex.path());
    const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
    // The agent ended the turn in an orderly way, so the failure is told by the event alone and
    // the stream ends without throwing.
    EXPECT_FALSE(outcome.error);
    ASSERT_GE(outcome.events.size(), 2u);
    const auto& last = outcome.events.back();
    EXPECT_EQ(last.kind, Kind::failed);
    EXPECT_EQ(last.text, "Codex turn interrupted.");
    // The turn object has no usage of its own, so the one beside it counts; a decimal text reads as a count.
    ASSERT_TRUE(last.tokenUsage);
    EXPECT_EQ(last.tokenUsage->inputTokens, 12);
    EXPECT_EQ(outcome.events[outcome.events.size() - 2].identifier, "turn-9");
}

TEST(CodexAppServerRunner, AnAgentStatusIsRedactedAndCutBeforeItIsShown) {
    // 49 characters up to and including the space, then 300 letters, so redacting first and
    // cutting first give different results.
    const std::string status = "sk-proj-" + std::string(40, 'Z') + " " + std::string(300, 's');
    FakeAppServer codex(
        openingThen({send({{"method", "turn/completed"}, {"params", {{"turn", {{"status", status}}}}}})}));
    CodexAppServerRunner runner(codex.path());
    const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
    EXPECT_FALSE(outcome.error);
    const auto& last = outcome.events.back();
    EXPECT_EQ(last.kind, Kind::failed);
    // "[REDACTED] " takes 11 of the 200 characters and leaves 189 letters. Had the cut come first,
    // only 151 letters would have followed the replaced key.
    EXPECT_EQ(last.text, "Codex turn [REDACTED] " + std::string(200 - 11, 's') + ".");
}

TEST(CodexAppServerRunner, SurvivesSplitLinesJunkAndAFinalLineWithoutLineFeed) {
    // Each step is a nuisance the session has to live through: answers that arrive in pieces, a
    // line that is no JSON, an array, a number beyond the range of a double, an empty line, the id
    // 2 given as a text, a delta that is no text and params that are no object. The last message
    // has no line feed and is followed by the exit, so what is left in the buffer must be read
    // before the exit counts as too early.
    FakeAppServer codex(Json::array({
        await("initialize"),
        Json{{"split", {{"id", 1}, {"result", Json::object()}}}},
        Json{{"raw", "not json\n[1,2]\n{\"id\":1.5e400}\n\n"}},
        await("thread/start"),
        Json{{"split", {{"id", "2"}, {"result", {{"thread", {{"id", "thread-s"}}}}}}}},
        await("turn/start"),
        send({{"method", "item/agentMessage/delta"}, {"params", {{"delta", 42}}}}),
        send({{"method", "turn/started"}, {"params", "not an object"}}),
        Json{{"raw", R"({"method":"turn/completed","params":{}})"}},
        Json{{"exit", 0}},
    }));
    CodexAppServerRunner runner(codex.path());
    const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
    EXPECT_FALSE(outcome.error) << *outcome.error;
    // No turnStarted and no delta: the script never answers turn/start, and the two malformed
    // notifications give no event. The empty params of the last message still count as a completed
    // turn.
    EXPECT_EQ(outcome.kinds(), (std::vector<Kind>{Kind::processStarted, Kind::threadStarted, Kind::completed}));
    EXPECT_EQ(outcome.events[1].identifier, "thread-s");
    EXPECT_EQ(outcome.events.back().text, "Codex turn completed.");
}

TEST(CodexAppServerRunner, AnEarlyExitFailsWithTheStandardErrorTail) {
    {
        // The fake exits before any handshake, and what it wrote to standard error becomes the
        // reason in the message.
        FakeAppServer codex(Json::array({Json{{"stderr", "fatal: not logged in"}}, Json{{"exit", 3}}}));
        CodexAppServerRunner runner(codex.path());
        const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
        ASSERT_EQ(outcome.kinds(), (std::vector<Kind>{Kind::processStarted, Kind::failed}));
        EXPECT_EQ(outcome.events[1].text, "Codex app-server exited before completion: fatal: not logged in");
        EXPECT_EQ(outcome.error, outcome.events[1].text);
    }
    {
        // The kept tail starts inside "é": the rest is still decoded, not lost.
        FakeAppServer codex(Json::array({Json{{"stderr", "é" + std::string(23'999, 'e')}}, Json{{"exit", 1}}}));
        // In UTF-8 the "é" is two bytes, so 24,001 bytes arrive and a tail of 24,000 begins at its
        // second byte. The message then shows the last 12,000 characters of that tail.
        CodexAppServerRunner runner(codex.path());
        const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
        ASSERT_EQ(outcome.kinds(), (std::vector<Kind>{Kind::processStarted, Kind::failed}));
        EXPECT_EQ(outcome.events[1].text, "Codex app-server exited before completion: " + std::string(12'000, 'e'));
    }
    {
        // A flood of diagnostics keeps only its tail, which ends with the agent's last words; a grandchild
        // holding the pipes does not keep the session open once the agent itself is gone.
        FakeAppServer codex(Json::array({Json{{"stderrFlood", 1'000'000}}, Json{{"stderr", "last words"}},
                                         Json{{"grandchild", 30}}, Json{{"exit", 1}}}));
        CodexAppServerRunner runner(codex.path());
        const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
        ASSERT_EQ(outcome.kinds(), (std::vector<Kind>{Kind::processStarted, Kind::failed}));
        // 11,990 letters and the 10 characters of "last words" are the 12,000 that the message
        // shows.
        EXPECT_EQ(outcome.events[1].text,
                  "Codex app-server exited before completion: " + std::string(11'990, 'e') + "last words");
    }
    {
        // Exit status 0 is still a failure when no turn has completed. With nothing on standard
        // error the message is a sentence of its own, without a colon and a tail.
        FakeAppServer codex(Json::array({Json{{"exit", 0}}}));
        CodexAppServerRunner runner(codex.path());
        const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
        EXPECT_EQ(outcome.error, "Codex app-server exited before the turn completed.");
    }
}

TEST(CodexAppServerRunner, AStartedDynamicToolCallStopsForInput) {
    FakeAppServer codex(
        openingThen({send({{"method", "item/started"},
                           {"params", {{"item", {{"type", "dynamicToolCall"}, {"id", "i-1"}, {"tool", "pick"}}}}}})}));
    CodexAppServerRunner runner(codex.path());
    // A typed request is needed here, as the plain overload reports no tool events.
    const auto outcome = collect(runner.stream(typedRequest(codex.folder())));
    ASSERT_GE(outcome.events.size(), 2u);
    const auto& tool = outcome.events[outcome.events.size() - 2];
    EXPECT_EQ(tool.kind, Kind::toolStarted);
    // The tool event comes first and already says that the call waits for input; the needsInput
    // event then ends the session.
    EXPECT_EQ(tool.toolCall->state, ToolLifecycleState::needsInput);
    const auto& needsInput = outcome.events.back();
    EXPECT_EQ(needsInput.kind, Kind::needsInput);
    // The script never sends this method, so the runner itself supplies it as the identifier.
    EXPECT_EQ(needsInput.identifier, "item/tool/call");
    EXPECT_EQ(needsInput.itemType, "dynamicToolCall");
    EXPECT_EQ(outcome.error, needsInput.text);
}

TEST(CodexAppServerRunner, CancelEndsTheStreamQuietlyWhileTheAgentNeverAnswers) {
    // After the first request the fake only reads on and answers nothing, so the session can end
    // only from the runner's side.
    FakeAppServer codex(Json::array({await("initialize"), Json{{"drain", true}}}));
    CodexAppServerRunner runner(codex.path());
    auto stream = runner.stream("hello", codex.folder(), std::nullopt);
    EXPECT_EQ(stream.next()->kind, Kind::processStarted);
    // Waits until the fake has read the initialize request, so that the cancel meets a session in
    // progress and not one still starting.
    ASSERT_TRUE(codex.waitForWritten(1));
    runner.cancel();
    // The second call shows that cancelling a session already cancelled does no harm.
    runner.cancel();
    const auto outcome = collect(std::move(stream));
    EXPECT_FALSE(outcome.error) << *outcome.error;
    // processStarted was taken from the stream above, so nothing may be left: a cancel adds
    // neither a failed event nor an error.
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_TRUE(codex.waitForExit());
}

// However early the cancel lands (before the child exists, or while it starts), the stream ends quietly.
TEST(CodexAppServerRunner, ACancelRightAfterTheStartEndsQuietly) {
    FakeAppServer codex(Json::array({await("initialize"), Json{{"drain", true}}}));
    CodexAppServerRunner runner(codex.path());
    // One runner serves all five rounds, so a cancel must not spill over into the stream started
    // after it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto stream = runner.stream("hello", codex.folder(), std::nullopt);
        runner.cancel();
        const auto outcome = collect(std::move(stream));
        EXPECT_FALSE(outcome.error) << *outcome.error;
        // Whether the child got as far as starting depends on timing, so its start event may be
        // there or not; no other event may.
        for (const auto& event : outcome.events) EXPECT_EQ(event.kind, Kind::processStarted);
    }
}

TEST(CodexAppServerRunner, ANewerSessionStopsTheOlderOne) {
    FakeAppServer first(Json::array({await("initialize"), Json{{"drain", true}}}));
    // Only the folder of this fake is used, as the working directory of the newer session; its
    // program is not started.
    FakeAppServer second;
    CodexAppServerRunner runner(first.path());
    auto older = runner.stream("one", first.folder(), std::nullopt);
    EXPECT_EQ(older.next()->kind, Kind::processStarted);
    // The older session has to be well under way before the newer one replaces it.
    ASSERT_TRUE(first.waitForWritten(1));
    // The same runner's next session (its program is the first fake again) replaces the active child.
    auto newer = runner.stream("two", second.folder(), std::nullopt);
    const auto olderOutcome = collect(std::move(older));
    EXPECT_FALSE(olderOutcome.error);
    EXPECT_TRUE(olderOutcome.events.empty());
    EXPECT_TRUE(first.waitForExit());
    // The newer session plays the same script that never answers, so without this cancel the
    // collect() below would wait for an end that does not come.
    runner.cancel();
    collect(std::move(newer));
}

TEST(CodexAppServerRunner, DroppingTheStreamStopsTheChild) {
    FakeAppServer codex(Json::array({await("initialize"), Json{{"drain", true}}}));
    CodexAppServerRunner runner(codex.path());
    {
        // The inner scope destroys the stream while the runner lives on, so it is the dropped
        // stream alone that stops the child.
        auto stream = runner.stream("hello", codex.folder(), std::nullopt);
        EXPECT_EQ(stream.next()->kind, Kind::processStarted);
        ASSERT_TRUE(codex.waitForWritten(1));
    }
    EXPECT_TRUE(codex.waitForExit());
}

TEST(CodexAppServerRunner, AnEndlessOutputLineFailsTheSession) {
    // 9 MiB without a line feed, above the 8 MiB allowed for one line. The fake then goes on
    // reading, so its exit at the end of the test is the runner's doing.
    FakeAppServer codex(
        Json::array({await("initialize"), Json{{"raw", std::string(9 * 1024 * 1024, 'x')}}, Json{{"drain", true}}}));
    CodexAppServerRunner runner(codex.path());
    const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
    ASSERT_EQ(outcome.kinds(), (std::vector<Kind>{Kind::processStarted, Kind::failed}));
    EXPECT_NE(outcome.events[1].text.find("longer than 8 MiB"), std::string::npos);
    EXPECT_EQ(outcome.error, outcome.events[1].text);
    EXPECT_TRUE(codex.waitForExit());
}

TEST(CodexAppServerRunner, AProgramThatCannotStartEndsTheStreamWithTheLaunchError) {
    test::TemporaryDirectory directory;
    CodexAppServerRunner runner((directory.path() / "missing-codex").string());
    // stream() itself does not throw for a missing program; the launch error comes out of the
    // first next(), as the exception it was and without a failed event before it.
    auto stream = runner.stream("hello", directory.path(), std::nullopt);
    EXPECT_THROW(stream.next(), std::system_error);
}

TEST(CodexAppServerRunner, TakesItsProgramFromTheResolverWithoutCheckingIt) {
    // With an empty environment and no other places to look, the bare name remains, left for the
    // system to find when it is started.
    EXPECT_EQ(CodexAppServerRunner(CodexExecutableResolver({}, std::vector<std::string>{})).codexPath(), "codex");
    // A path that the environment names is taken although nothing exists there. The mistake shows
    // only when a session starts.
    const CodexExecutableResolver unresolved({{"TOLVARINE_CODEX_PATH", "/nowhere/codex"}}, std::vector<std::string>{});
    EXPECT_EQ(CodexAppServerRunner(unresolved).codexPath(), "/nowhere/codex");
    const CodexExecutableResolver found({{"PATH", test::supportDirectory() + "/../..:/bin"}},
                                        std::vector<std::string>{"/bin/sh"});
    // The path comes from the list passed beside the environment. It is no codex program, and the
    // runner takes it without asking.
    EXPECT_EQ(CodexAppServerRunner(found).codexPath(), "/bin/sh");
}

}  // namespace

// Whole turns the real program printed (tests/fixtures/codex-app-server), played back: a dropped model
// connection that the program retries is a status line, not the turn's failure, and the usage it
// reports beside the turn reaches the final event.
TEST(CodexAppServerRunner, RecordedTurnsOfTheRealProgramEndAsTheProgramSaid) {
    // One recording with what it must end in: the final event, the number of retry notices, the
    // usage on the final event, and whether the stream ends by throwing.
    struct Case {
        const char* fixture;
        Kind final;
        std::size_t retries;
        std::optional<TokenUsage> usage;
        bool error;
    };
    // The arguments are input, cached input, output and reasoning tokens, in that order.
    const auto reported = [](std::int64_t input, std::int64_t cached, std::int64_t output, std::int64_t reasoning) {
        return TokenUsage::make(MetricAvailability::providerReported, input, cached, output, reasoning);
    };
    const std::vector<Case> cases = {
        {"retry-then-complete.jsonl", Kind::completed, 1, reported(100, 40, 7, 3), false},
        {"usage-reported.jsonl", Kind::completed, 0, reported(1234, 234, 56, 7), false},
        {"retry-exhausted.jsonl", Kind::failed, 2, std::nullopt, true},
    };
    for (const auto& [fixture, final, retries, usage, error] : cases) {
        SCOPED_TRACE(fixture);
        const std::string recorded = test::fixturesDirectory() + "/codex-app-server/" + fixture;
        // The script waits only for initialize and then plays the recording, whatever the runner
        // sends after that.
        FakeAppServer codex(Json::array({await("initialize"), Json{{"replay", recorded}}}));
        CodexAppServerRunner runner(codex.path());
        const auto outcome = collect(runner.stream(typedRequest(codex.folder())));
        ASSERT_FALSE(outcome.events.empty());
        EXPECT_EQ(outcome.events.back().kind, final);
        // Compares optionals, so for the exhausted retries it also checks that no usage was made
        // up.
        EXPECT_EQ(outcome.events.back().tokenUsage, usage);
        const auto kinds = outcome.kinds();
        // std::count returns a signed number, hence the cast before the comparison.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::retrying), static_cast<std::ptrdiff_t>(retries));
        EXPECT_EQ(outcome.error.has_value(), error);
        for (const auto& event : outcome.events) {
            if (event.kind != Kind::retrying) continue;
            // The text is the program's own and goes through as it came; only its beginning is the
            // same in all recordings.
            EXPECT_TRUE(event.text.starts_with("Reconnecting... ")) << event.text;
        }
    }
}

TEST(CodexAppServerRunner, OnlyAnErrorTheAgentWillRetryLetsTheTurnGoOn) {
    // Builds an error notification with the given willRetry. A null value means that the key is
    // left out altogether.
    const auto error = [](Json willRetry) {
        Json params = {{"error", {{"message", "Reconnecting... 1/5"}, {"additionalDetails", "stream closed"}}}};
        if (!willRetry.is_null()) params["willRetry"] = willRetry;
        return send({{"method", "error"}, {"params", params}});
    };
    struct Case {
        Json willRetry;
        bool goesOn;
    };
    // Only the boolean true lets the turn go on. False, the text "true" and a missing key all make
    // the error final.
    for (const auto& [willRetry, goesOn] :
         {Case{true, true}, Case{false, false}, Case{"true", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(willRetry.dump());
        // The completion follows the error in every case; after a final error the session is
        // already over, so it must not turn up as an event.
        FakeAppServer codex(openingThen({error(willRetry), send({{"method", "turn/completed"},
                                                                 {"params", {{"turn", {{"status", "completed"}}}}}})}));
        CodexAppServerRunner runner(codex.path());
        const auto outcome = collect(runner.stream("hello", codex.folder(), std::nullopt));
        if (goesOn) {
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(outcome.kinds(), (std::vector<Kind>{Kind::processStarted, Kind::threadStarted, Kind::turnStarted,
                                                          Kind::retrying, Kind::completed}));
            // A retry notice adds the details in brackets, while the final failure below carries
            // the message alone.
            EXPECT_EQ(outcome.events[3].text, "Reconnecting... 1/5 (stream closed)");
        } else {
            EXPECT_EQ(outcome.error, "Reconnecting... 1/5");
            EXPECT_EQ(outcome.events.back().kind, Kind::failed);
        }
    }
}

// The program reports running totals of its thread; a resumed thread first reports the totals of its
// earlier turns, which are not this turn's.
TEST(CodexAppServerRunner, ATurnsUsageIsItsThreadsTotalLessWhatEarlierTurnsUsed) {
    // One usage report: the running total of the thread, with the turn it was sent for. The "last"
    // part stays empty, so the result can come only from the totals.
    const auto usage = [](const char* turn, int input, int output, int reasoning) {
        return send({{"method", "thread/tokenUsage/updated"},
                     {"params",
                      {{"threadId", "thread-1"},
                       {"turnId", turn},
                       {"tokenUsage",
                        {{"total",
                          {{"inputTokens", input},
                           {"cachedInputTokens", 0},
                           {"outputTokens", output},
                           {"reasoningOutputTokens", reasoning},
                           {"totalTokens", input + output}}},
                         {"last", Json::object()}}}}}});
    };
    // "turn-0" is not the turn started in the opening, so its report is the starting point and not
    // part of the result. The two reports for "turn-1" are totals as well, and the later one
    // replaces the earlier.
    FakeAppServer codex(openingThen(
        {usage("turn-0", 100, 10, 1), usage("turn-1", 250, 20, 1), usage("turn-1", 300, 30, 4),
         send({{"method", "turn/completed"}, {"params", {{"turn", {{"id", "turn-1"}, {"status", "completed"}}}}}})}));
    CodexAppServerRunner runner(codex.path());
    const auto outcome = collect(runner.stream("next", codex.folder(), std::nullopt));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.events.back().kind, Kind::completed);
    // The last total less the starting point: 300 - 100 input, 30 - 10 output and 4 - 1 reasoning
    // tokens.
    EXPECT_EQ(outcome.events.back().tokenUsage, TokenUsage::make(MetricAvailability::providerReported, 200, 0, 20, 3));
}

// Destroying the runner stops its session, however stubborn the agent: the stream ends quietly and
// nothing the agent started is left running.
TEST(CodexAppServerRunner, DestroyingTheRunnerStopsItsSessionAndEndsItsProcessGroup) {
    // A duration no other process uses, this test's in another run neither, to find the grandchild by it.
    const int duration = 4'000'000 + ::getpid() % 100'000;
    // A fake that ignores SIGTERM does not end on a polite request, so the runner has to go
    // further, and the grandchild has to go with it.
    FakeAppServer codex(Json::array(
        {Json{{"ignoreSigterm", true}}, Json{{"grandchild", duration}}, await("initialize"), Json{{"drain", true}}}));
    // Declared outside the inner scope so that the stream outlives the runner and can still be
    // drained after the runner is gone.
    std::optional<EventStream<CodexAppServerEvent>> stream;
    {
        CodexAppServerRunner runner(codex.path());
        stream = runner.stream("hello", codex.folder(), std::nullopt);
        EXPECT_EQ(stream->next()->kind, Kind::processStarted);
        ASSERT_TRUE(codex.waitForWritten(1));
    }
    const auto outcome = collect(std::move(*stream));
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.events.empty());
    // Ended children are collected in the background, so the search for the grandchild waits until
    // that work is done.
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(30)));
    // The duration is an argument of the sleeping process and so identifies it: process id 123456,
    // for example, gives 4,023,456.
    EXPECT_TRUE(test::processesRunning({"sleep", std::to_string(duration)}).empty());
}
