#include "claude/ClaudeCodeSessionRunner.hpp"

#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/ChildReaper.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "foundation/Uuid.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include "TestPaths.hpp"

using namespace tolvarine;

namespace {

using Kind = ClaudeCodeSessionEventKind;

const std::string fakeClaude = test::supportDirectory() + "/fake-claude";

struct Outcome {
    std::vector<ClaudeCodeSessionEvent> events;
    std::optional<std::string> error;

    std::vector<Kind> kinds() const {
        std::vector<Kind> all;
        for (const auto& event : events) all.push_back(event.kind);
        return all;
    }
    std::string text(Kind kind) const {
        std::string all;
        for (const auto& event : events) {
            if (event.kind == kind) all += event.text;
        }
        return all;
    }
    const ClaudeCodeSessionEvent& last() const { return events.back(); }
};

Outcome collect(EventStream<ClaudeCodeSessionEvent>& stream) {
    Outcome outcome;
    try {
        while (auto event = stream.next()) outcome.events.push_back(std::move(*event));
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

Outcome collect(EventStream<ClaudeCodeSessionEvent>&& stream) {
    return collect(stream);
}

// One fake program per test: a wrapper that plays a recorded turn with the given behaviours and notes
// its command line, input, environment and processes.
class FakeClaude {
public:
    explicit FakeClaude(std::string behaviour = {}, std::map<std::string, std::string> settings = {}) {
        settings["FAKE_CLAUDE_BEHAVIOUR"] = std::move(behaviour);
        settings["FAKE_CLAUDE_RECORD"] = record().string();
        settings["FAKE_CLAUDE_PIDS"] = pidFile().string();
        std::string script = "#!/bin/sh\n";
        for (const auto& [name, value] : settings) script += "export " + name + "='" + value + "'\n";
        m_directory.write("claude", script + "exec '" + fakeClaude + "' \"$@\"\n");
        ::chmod(path().c_str(), 0755);
        std::filesystem::create_directories(project());
    }

    std::string path() const { return (m_directory.path() / "claude").string(); }
    std::filesystem::path project() const { return m_directory.path() / "project"; }
    std::filesystem::path record() const { return m_directory.path() / "record.json"; }
    std::filesystem::path pidFile() const { return m_directory.path() / "pids"; }

    Json recorded() const { return json::parse(test::readFile(record())); }
    std::vector<pid_t> pids(std::size_t count) const { return test::readPids(pidFile(), count); }

    ClaudeCodeSessionRunner runner() const {
        return ClaudeCodeSessionRunner(ClaudeCodeAdapter(path(), std::make_shared<ProcessRunner>(),
                                                         ClaudeCodeExecutableResolver({}, std::vector<std::string>{})));
    }

    ClaudeCodeSessionRequest request(std::string prompt = "  List the files.\n") const {
        ClaudeCodeSessionRequest made;
        made.prompt = std::move(prompt);
        made.cwd = project();
        made.model = "claude-sonnet";
        return made;
    }

private:
    test::TemporaryDirectory m_directory;
};

// Waits for the first event of `kind`; the events before it are dropped.
bool waitFor(EventStream<ClaudeCodeSessionEvent>& stream, Kind kind) {
    while (auto event = stream.next()) {
        if (event->kind == kind) return true;
    }
    return false;
}

TEST(ClaudeCodeSessionRunner, AWholeTurnGivesThePromptOnInputAndEndsAtItsResult) {
    FakeClaude claude({}, {{"FAKE_CLAUDE_FIXTURE", "tool-bash"}});
    ::setenv("TOLVARINE_PROJECT_SECRET", "never-for-agents", 1);
    auto runner = claude.runner();
    const auto outcome = collect(runner.stream(claude.request()));
    ::unsetenv("TOLVARINE_PROJECT_SECRET");

    ASSERT_FALSE(outcome.error) << *outcome.error;
    ASSERT_GE(outcome.events.size(), 4u);
    EXPECT_EQ(outcome.events[0].kind, Kind::processStarted);
    EXPECT_EQ(outcome.events[1].kind, Kind::sessionStarted);
    EXPECT_EQ(outcome.last().kind, Kind::completed);
    EXPECT_EQ(std::ranges::count(outcome.kinds(), Kind::toolActivity), 1);
    EXPECT_EQ(outcome.text(Kind::assistantDelta), "There is one file, notes.txt.");
    EXPECT_TRUE(outcome.last().tokenUsage);

    // A new session under a fresh lower-case id, which every event of the program carries too.
    const auto sessionID = outcome.events[0].sessionID;
    ASSERT_TRUE(sessionID && Uuid::parse(*sessionID));
    EXPECT_EQ(*sessionID, lowercased(*sessionID));
    for (const auto& event : outcome.events) EXPECT_EQ(event.sessionID, sessionID) << enumString(event.kind);

    const auto recorded = claude.recorded();
    EXPECT_EQ(recorded.at("argv"),
              Json({"--print", "--output-format", "stream-json", "--permission-mode", "default", "--verbose",
                    "--include-partial-messages", "--model", "sonnet", "--session-id", *sessionID}));
    EXPECT_EQ(recorded.at("stdin"), "List the files.\n");
    EXPECT_EQ(std::filesystem::path(recorded.at("cwd").get<std::string>()), claude.project());
    EXPECT_FALSE(recorded.at("environment").contains("TOLVARINE_PROJECT_SECRET"));
}

// However the program's output is cut into writes, and whatever it writes that is not one of its events,
// the same events arrive.
TEST(ClaudeCodeSessionRunner, TheEventsDoNotDependOnHowTheOutputArrives) {
    const auto texts = [](const Outcome& outcome) {
        std::vector<std::pair<Kind, std::string>> all;
        for (const auto& event : outcome.events) {
            if (event.kind != Kind::processStarted) all.emplace_back(event.kind, event.text);
        }
        return all;
    };
    FakeClaude plain;
    const auto expected = collect(plain.runner().stream(plain.request()));
    ASSERT_FALSE(expected.error);
    ASSERT_EQ(expected.last().kind, Kind::completed);
    for (const std::string behaviour : {"split", "one-write", "invalid-json", "after-result"}) {
        SCOPED_TRACE(behaviour);
        FakeClaude claude(behaviour);
        const auto outcome = collect(claude.runner().stream(claude.request()));
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(texts(outcome), texts(expected));
    }
}

// Output that ends without a result line fails the turn with what the program last said on standard
// error: cut on a character boundary, whatever its length.
TEST(ClaudeCodeSessionRunner, OutputWithoutAResultFailsTheTurnWithTheProgramsLastWords) {
    const std::string prefix = "Claude Code exited without a terminal result event";
    const struct {
        std::string behaviour;
        std::string text;
    } cases[] = {
        {"no-result", prefix + "."},
        {"stderr-reason", prefix + ": Fehler: Sitzung abgebrochen — セッションが中断されました ✗"},
        {"stderr-flood no-result", "letzte Meldung: Verbindung unterbrochen — 接続が切れました"},
        // The program ends while a process it left holds the output open: the turn ends all the same.
        {"grandchild no-result", prefix + "."},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.behaviour);
        FakeClaude claude(example.behaviour);
        const auto outcome = collect(claude.runner().stream(claude.request()));
        EXPECT_FALSE(outcome.error);
        ASSERT_FALSE(outcome.events.empty());
        const auto& failed = outcome.last();
        EXPECT_EQ(failed.kind, Kind::failed);
        EXPECT_EQ(std::ranges::count(outcome.kinds(), Kind::failed), 1);
        EXPECT_TRUE(failed.text.starts_with(prefix));
        EXPECT_TRUE(failed.text.ends_with(example.text)) << failed.text.substr(0, 200);
        EXPECT_LE(failed.text.size(), prefix.size() + 2 + 4 * ClaudeCodeSessionRunner::eventTextLength);
        EXPECT_EQ(failed.text.find("\xEF\xBF\xBD"), std::string::npos);  // No character broken by the cut.
        EXPECT_EQ(failed.sessionID, outcome.events.front().sessionID);
    }
}

TEST(ClaudeCodeSessionRunner, AnOverLongOutputLineFailsTheTurn) {
    FakeClaude claude("long-line", {{"FAKE_CLAUDE_LINE_BYTES", std::to_string(9 << 20)}});
    const auto outcome = collect(claude.runner().stream(claude.request()));
    EXPECT_FALSE(outcome.error);
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.last().kind, Kind::failed);
    EXPECT_NE(outcome.last().text.find("line"), std::string::npos) << outcome.last().text;
    // The program still writing its long line is ended and reaped; under ThreadSanitizer on a loaded
    // machine that can take longer than the 20 s the other tests allow.
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(60)));
}

// A cancel ends the turn quietly and leaves nothing of it running: a program that ignores the terminate
// signal is killed after the grace, and a tool command in a session of its own ends too, even when the
// program is killed before it could end the command itself.
TEST(ClaudeCodeSessionRunner, ACancelledTurnEndsQuietlyAndLeavesNothingRunning) {
    for (const std::string behaviour : {"hang", "ignore-sigterm", "detached-tool", "detached-tool ignore-sigterm"}) {
        SCOPED_TRACE(behaviour);
        FakeClaude claude(behaviour);
        auto runner = claude.runner();
        auto stream = runner.stream(claude.request());
        ASSERT_TRUE(waitFor(stream, Kind::sessionStarted));
        const auto pids = claude.pids(behaviour.starts_with("detached-tool") ? 2 : 1);
        runner.cancel();
        runner.cancel();
        const auto outcome = collect(stream);
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(std::ranges::count(outcome.kinds(), Kind::failed), 0);
        EXPECT_TRUE(test::waitUntilNoneRuns(pids));
    }
}

TEST(ClaudeCodeSessionRunner, ANewerTurnStopsTheEarlierOneWithoutAFailure) {
    FakeClaude hanging("hang");
    FakeClaude plain;
    // Both turns run on one runner: the hanging program is the one the runner starts first.
    auto runner = hanging.runner();
    auto first = runner.stream(hanging.request());
    ASSERT_TRUE(waitFor(first, Kind::sessionStarted));
    const auto firstPids = hanging.pids(1);
    auto request = hanging.request();
    request.resumeSessionID = "not a uuid";
    // The newer turn is refused at once, and still stops the earlier one.
    const auto second = collect(runner.stream(request));
    EXPECT_EQ(second.error, "Claude Code resume session ID must be a UUID.");
    const auto outcome = collect(first);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(std::ranges::count(outcome.kinds(), Kind::failed), 0);
    EXPECT_TRUE(test::waitUntilNoneRuns(firstPids));
    runner.cancel();  // No active turn: nothing happens.
}

TEST(ClaudeCodeSessionRunner, ARefusedOrUnstartableTurnEndsWithAnErrorAndNoEvent) {
    FakeClaude claude;
    const struct {
        std::string name;
        std::function<ClaudeCodeSessionRequest()> request;
        std::string executable;
        std::string error;
    } cases[] = {
        {"blank prompt", [&] { return claude.request(" \n\t "); }, claude.path(), "Claude Code prompt is empty."},
        {"missing folder",
         [&] {
             auto request = claude.request();
             request.cwd = claude.project() / "missing";
             return request;
         },
         claude.path(), "Claude Code working directory is unavailable."},
        {"resume id",
         [&] {
             auto request = claude.request();
             request.resumeSessionID = "session-1";
             return request;
         },
         claude.path(), "Claude Code resume session ID must be a UUID."},
        {"missing program", [&] { return claude.request(); }, (claude.project() / "no-claude").string(),
         "Could not launch"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        ClaudeCodeSessionRunner runner(ClaudeCodeAdapter(example.executable, std::make_shared<ProcessRunner>(),
                                                         ClaudeCodeExecutableResolver({}, std::vector<std::string>{})));
        const auto outcome = collect(runner.stream(example.request()));
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->starts_with(example.error)) << *outcome.error;
        EXPECT_TRUE(outcome.events.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(claude.record()));
}

TEST(ClaudeCodeSessionRunner, AResumedTurnKeepsTheGivenIdAndPassesItInLowerCase) {
    FakeClaude claude;
    const std::string given = "B9189FA3-8C84-4473-8521-E385D3440EB3";
    auto request = claude.request();
    request.resumeSessionID = given;
    request.permissionMode = ClaudeCodePermissionMode::plan;
    const auto outcome = collect(claude.runner().stream(request));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.events.front().sessionID, given);
    const auto argv = claude.recorded().at("argv");
    const auto resume = std::ranges::find(argv, Json("--resume"));
    ASSERT_NE(resume, argv.end());
    EXPECT_EQ(*(resume + 1), lowercased(given));
    EXPECT_EQ(*(std::ranges::find(argv, Json("--permission-mode")) + 1), "plan");
}

// A consumer that stops listening stops the turn and its program.
TEST(ClaudeCodeSessionRunner, DroppingTheStreamStopsTheProgram) {
    FakeClaude claude("ignore-sigterm");
    std::vector<pid_t> pids;
    {
        auto runner = claude.runner();
        auto stream = runner.stream(claude.request());
        ASSERT_TRUE(waitFor(stream, Kind::sessionStarted));
        pids = claude.pids(1);
    }
    EXPECT_TRUE(test::waitUntilNoneRuns(pids));
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
}

}  // namespace
