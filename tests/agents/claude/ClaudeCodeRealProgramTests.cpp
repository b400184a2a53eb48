// The workbench against the real Claude Code program, pointed at a loopback model server: the probe, the
// command lines the program must accept, and whole turns through the session runner.
#include "claude/ClaudeCodeAdapter.hpp"
#include "claude/ClaudeCodeSessionRunner.hpp"
#include "claude/ClaudeCodeSessionTranscript.hpp"

#include "ProcessWatch.hpp"
#include "RealClaude.hpp"
#include "RecordingProcessRunner.hpp"
#include "foundation/ChildReaper.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace tolvarine;

namespace {

using Kind = ClaudeCodeSessionEventKind;

ClaudeCodeAdapter adapterFor(const test::ClaudeHome& home) {
    return ClaudeCodeAdapter(home.program(), std::make_shared<ProcessRunner>(),
                             ClaudeCodeExecutableResolver({}, std::vector<std::string>{}));
}

ClaudeCodeSessionRequest request(const test::ClaudeHome& home, std::string prompt) {
    ClaudeCodeSessionRequest made;
    made.prompt = std::move(prompt);
    made.cwd = home.project();
    made.model = "claude-sonnet";
    return made;
}

// The scripts of several turns, one after the other.
Json script(std::initializer_list<Json> turns) {
    Json plans = Json::array();
    for (const auto& turn : turns) plans.insert(plans.end(), turn.begin(), turn.end());
    return plans;
}

// Folds a whole stream into a transcript, as the workbench does.
struct Turn {
    std::vector<ClaudeCodeSessionEvent> events;
    std::optional<std::string> error;

    static Turn run(ClaudeCodeSessionRunner& runner, const ClaudeCodeSessionRequest& request) {
        Turn turn;
        auto stream = runner.stream(request);
        try {
            while (auto event = stream.next()) turn.events.push_back(std::move(*event));
        } catch (const std::exception& error) {
            turn.error = error.what();
        }
        return turn;
    }

    bool has(Kind kind) const {
        return std::ranges::any_of(events, [&](const auto& event) { return event.kind == kind; });
    }
    std::string answer() const {
        std::string text;
        for (const auto& event : events) {
            if (event.kind == Kind::assistantDelta) text += event.text;
        }
        return text;
    }
};

TEST(ClaudeCodeRealProgram, TheProbeReadsTheInstalledProgram) {
    REQUIRE_REAL_CLAUDE(claude);
    test::FakeMessagesServer server;
    test::ClaudeHome home(*claude, server);
    // The program, slow to start beside other builds, gets more than the probes' usual ten seconds: a
    // status probe that timed out would read as signed out.
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    runner->timeoutOverride = 120;
    const auto manifest =
        ClaudeCodeAdapter(home.program(), runner, ClaudeCodeExecutableResolver({}, std::vector<std::string>{}))
            .buildManifest({});
    ASSERT_TRUE(manifest.version) << "no version";
    EXPECT_TRUE(manifest.version->starts_with("2.1.")) << *manifest.version;
    EXPECT_TRUE(manifest.isAvailable());
    EXPECT_TRUE(manifest.resumeAvailable);
    EXPECT_TRUE(manifest.permissionModesAvailable);
    // The wrapper hands the program an API key, which is what it calls signed in.
    EXPECT_EQ(manifest.authenticationStatus, ClaudeCodeAuthenticationStatus::authenticated);
}

// Every permission mode's command line passes the program's own argument parser, and a prompt that looks
// like an option reaches the model as the prompt.
TEST(ClaudeCodeRealProgram, EveryPermissionModeAndAPromptLikeAnOptionReachTheModel) {
    REQUIRE_REAL_CLAUDE(claude);
    test::FakeMessagesServer server(test::FakeMessagesServer::plainText("Understood."));
    test::ClaudeHome home(*claude, server);
    const auto adapter = adapterFor(home);
    ProcessRunner runner;
    const std::string prompt = "-v is not an option";
    for (const auto mode :
         {ClaudeCodePermissionMode::manual, ClaudeCodePermissionMode::acceptEdits, ClaudeCodePermissionMode::plan}) {
        SCOPED_TRACE(enumName(mode));
        const auto plan = adapter.runPlan(prompt, home.project(), "claude-sonnet", mode, std::nullopt, Uuid::random());
        const auto result = runner.run(plan.executable, plan.arguments, plan.workingDirectory.string());
        ASSERT_TRUE(result.succeeded()) << result.stderr;
        const auto reply = ClaudeCodeAdapter::parsePrintResponse(result.stdout);
        ASSERT_TRUE(reply) << result.stdout;
        EXPECT_EQ(reply->result, "Understood.");
        EXPECT_EQ(reply->sessionID, plan.sessionID);
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(requests.back().at("model").get<std::string>().starts_with("claude-sonnet"));
        EXPECT_NE(requests.back().at("messages").dump().find(prompt), std::string::npos);
    }
}

// A plain answer, then a turn that runs one tool, resumed in the session the first turn opened (its id
// given in upper case, as a user may paste it).
TEST(ClaudeCodeRealProgram, WholeTurnsRunThroughTheRunnerAndResume) {
    REQUIRE_REAL_CLAUDE(claude);
    test::FakeMessagesServer server(
        script({test::FakeMessagesServer::plainText("Hello from the model."),
                test::FakeMessagesServer::toolUseThenText(
                    "Bash", {{"command", "ls"}, {"description", "List the files"}}, "There is one file, notes.txt.")}));
    test::ClaudeHome home(*claude, server);
    ClaudeCodeSessionRunner runner(adapterFor(home));

    const auto first = Turn::run(runner, request(home, "Say hello."));
    ASSERT_FALSE(first.error) << *first.error;
    ASSERT_FALSE(first.events.empty());
    EXPECT_EQ(first.events.front().kind, Kind::processStarted);
    EXPECT_TRUE(first.has(Kind::sessionStarted));
    EXPECT_EQ(first.events.back().kind, Kind::completed);
    EXPECT_EQ(first.answer(), "Hello from the model.");
    EXPECT_TRUE(first.events.back().tokenUsage);

    ClaudeCodeSessionTranscript transcript(Uuid::random(), Uuid::random(), home.project().string(), std::nullopt,
                                           ClaudeCodePermissionMode::manual, ClaudeCodeSessionStatus::idle, {}, 0,
                                           std::nullopt, std::nullopt, std::nullopt, currentDate(), currentDate(),
                                           std::nullopt, std::nullopt);
    for (const auto& event : first.events) transcript.apply(event);
    ASSERT_TRUE(transcript.canResume());

    auto second = request(home, "List the files.");
    second.resumeSessionID = uppercased(*transcript.sessionID);
    const auto resumed = Turn::run(runner, second);
    ASSERT_FALSE(resumed.error) << *resumed.error;
    ASSERT_FALSE(resumed.events.empty());
    EXPECT_EQ(resumed.events.back().kind, Kind::completed) << resumed.events.back().text;
    EXPECT_TRUE(resumed.has(Kind::toolActivity));
    EXPECT_EQ(resumed.answer(), "There is one file, notes.txt.");

    // The resumed turn carried the first one's conversation, and the tool's output went back to the model.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].at("messages").dump().find("Hello from the model."), std::string::npos);
    EXPECT_NE(requests[2].at("messages").dump().find("notes.txt"), std::string::npos);
}

// A cancel while the program runs a tool command (which it starts in a session of its own) ends the turn
// quietly and leaves nothing of it running.
TEST(ClaudeCodeRealProgram, ACancelDuringAToolCommandLeavesNothingRunning) {
    REQUIRE_REAL_CLAUDE(claude);
    test::FakeMessagesServer server(test::FakeMessagesServer::toolUseThenText(
        "Bash", {{"command", "echo waiting; sleep 289; echo done"}, {"description", "Wait"}}, "Done."));
    test::ClaudeHome home(*claude, server);
    // Print mode asks for no approval: the project's settings allow the tool.
    std::ofstream(home.configDirectory() / "settings.json") << R"({"permissions":{"allow":["Bash"]}})";
    ClaudeCodeSessionRunner runner(adapterFor(home));
    auto stream = runner.stream(request(home, "Wait a while."));
    std::vector<Kind> kinds;
    while (auto event = stream.next()) {
        kinds.push_back(event->kind);
        if (event->kind == Kind::toolActivity) break;
    }
    ASSERT_FALSE(kinds.empty());
    ASSERT_EQ(kinds.back(), Kind::toolActivity);
    std::vector<pid_t> tool;
    for (int attempt = 0; attempt < 500 && tool.empty(); ++attempt) {
        tool = test::processesRunning({"sleep", "289"});
        if (tool.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(tool.empty()) << "the tool command never started";

    runner.cancel();
    std::optional<std::string> error;
    try {
        while (auto event = stream.next()) kinds.push_back(event->kind);
    } catch (const std::exception& caught) {
        error = caught.what();
    }
    EXPECT_FALSE(error) << *error;
    EXPECT_EQ(std::ranges::count(kinds, Kind::failed), 0);
    EXPECT_EQ(std::ranges::count(kinds, Kind::completed), 0);
    EXPECT_TRUE(test::waitUntilNoneRuns(tool));
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
}

}  // namespace
