#include "agentsession/AgentProcess.hpp"

#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/ChildReaper.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <future>
#include <system_error>
#include <thread>

using namespace tolvarine;

namespace {

// A stop grace short enough for tests that wait for the kill.
constexpr auto shortGrace = std::chrono::milliseconds(300);

struct Session {
    std::unique_ptr<AgentProcess> process =
        std::make_unique<AgentProcess>(AgentProcess::Settings{"Test agent", shortGrace});
    std::optional<AgentOutputLines> lines;

    explicit Session(const std::string& script) { lines = process->start("/bin/sh", {"-c", script}, "/"); }

    std::vector<std::string> drain() {
        std::vector<std::string> all;
        while (auto line = lines->next()) all.emplace_back(*line);
        return all;
    }
};

TEST(AgentProcess, SplitsOutputIntoLinesWhateverTheChunks) {
    // One line and a half in one chunk, the rest later; CR kept, blank and invalid lines dropped, and a
    // final line without a line feed delivered when the child ends.
    Session session(R"(printf '{"a":1}\n{"b"'; sleep 0.1; printf ':2}\n\n\nline\r\n\377bad\nlast')");
    ASSERT_TRUE(session.lines);
    EXPECT_EQ(session.lines->next(), R"({"a":1})");
    EXPECT_EQ(session.drain(), (std::vector<std::string>{R"({"b":2})", "line\r", "last"}));
}

TEST(AgentProcess, KeepsTheLast24000BytesOfStandardError) {
    Session session("head -c 6000 /dev/zero | tr '\\0' a >&2; head -c 24000 /dev/zero | tr '\\0' b >&2");
    session.drain();
    EXPECT_EQ(session.process->stderrTail(), std::string(24'000, 'b'));

    Session small("printf 'café' >&2");
    small.drain();
    EXPECT_EQ(small.process->stderrTail(), "café");
}

TEST(AgentProcess, EndsTheLinesSoonAfterExitWhenAGrandchildHoldsThePipes) {
    Session session("echo one; sleep 30 & exit 0");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session.drain(), std::vector<std::string>{"one"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(AgentProcess, AWriteToAChildThatIsGoneOrStoppedReadingFails) {
    Session exited("exit 0");
    exited.drain();
    EXPECT_EQ(exited.process->write("{}\n"), std::errc::no_such_process);

    // The child closed its input but still runs: the broken pipe is an error, never a signal.
    Session deaf("exec 0<&-; sleep 30");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(deaf.process->write("{}\n"), std::errc::broken_pipe);
    deaf.process->terminate();
    deaf.drain();

    AgentProcess unstarted({"Test agent", shortGrace});
    EXPECT_EQ(unstarted.write("{}\n"), std::errc::no_such_process);

    Session closed("cat");
    closed.process->closeInput();
    EXPECT_EQ(closed.process->write("{}\n"), std::errc::no_such_process);
    EXPECT_TRUE(closed.drain().empty());
}

TEST(AgentProcess, TerminateReleasesAWriteWaitingForRoom) {
    // The child never reads, so the pipe fills and the write waits until the terminate.
    Session session("sleep 30");
    const std::string big(1 << 20, 'x');
    auto writing = std::async(std::launch::async, [&] { return session.process->write(big); });
    EXPECT_EQ(writing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    session.process->terminate();
    EXPECT_EQ(writing.get(), std::errc::no_such_process);
    session.drain();
    EXPECT_TRUE(session.process->terminated());
}

TEST(AgentProcess, TerminateSignalsOnceAndTheLinesWrittenUntilThenArrive) {
    Session session("trap 'echo term; exit 0' TERM; echo ready; while :; do sleep 0.05; done");
    EXPECT_EQ(session.lines->next(), "ready");
    session.process->terminate();
    session.process->terminate();
    EXPECT_EQ(session.drain(), std::vector<std::string>{"term"});
}

TEST(AgentProcess, ATerminateBeforeStartPreventsTheLaunch) {
    test::TemporaryDirectory directory;
    const auto marker = directory.path() / "started";
    AgentProcess process({"Test agent", shortGrace});
    process.terminate();
    EXPECT_FALSE(process.start("/bin/sh", {"-c", "touch '" + marker.string() + "'"}, "/"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(AgentProcess, ALaunchFailureThrowsAndLeavesNothingToStop) {
    AgentProcess process({"Test agent", shortGrace});
    EXPECT_THROW(process.start("/nonexistent/agent", {"app-server"}, "/"), std::system_error);
    EXPECT_EQ(process.write("{}\n"), std::errc::no_such_process);
    process.terminate();
}

TEST(AgentProcess, AnEndlessLineEndsTheStreamWithAnError) {
    Session session("echo first; head -c 9000000 /dev/zero | tr '\\0' x; sleep 30");
    EXPECT_EQ(session.lines->next(), "first");
    try {
        session.drain();
        ADD_FAILURE() << "expected the line cap to end the stream";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.description(), "Test agent wrote an output line longer than 8 MiB; the session was stopped.");
    }
}

// The agent ignores SIGTERM and its commands left background processes behind, one of which ignores
// SIGTERM too: stopping the session leaves none of them running, whichever way it is stopped.
TEST(AgentProcess, StoppingEndsTheWholeGroupEvenWhenItIgnoresTheTerminateSignal) {
    const std::string script =
        "trap '' TERM; sleep 300 & echo $! >> '{pids}'; (trap '' TERM; sleep 300) & echo $! >> '{pids}'; "
        "echo $$ >> '{pids}'; echo ready; while :; do sleep 0.05; done";
    for (const bool destroy : {false, true}) {
        test::TemporaryDirectory directory;
        const auto pidFile = directory.path() / "pids";
        std::string command = script;
        for (auto at = command.find("{pids}"); at != std::string::npos; at = command.find("{pids}"))
            command.replace(at, 6, pidFile.string());
        Session session(command);
        EXPECT_EQ(session.lines->next(), "ready");
        const auto pids = test::readPids(pidFile, 3);
        ASSERT_EQ(pids.size(), 3u);
        if (destroy) {
            session.process.reset();
        } else {
            session.process->terminate();
            session.drain();
        }
        EXPECT_TRUE(test::waitUntilNoneRuns(pids)) << (destroy ? "destroyed" : "terminated");
    }
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
}

// An agent that floods its output while nobody reads it is held back by the pipe: the workbench never
// buffers more than a bounded amount, and nothing is lost once the reader catches up, not even the last
// lines of an agent that exited meanwhile.
TEST(AgentProcess, ASlowReaderHoldsTheAgentBackAndLosesNothing) {
    test::TemporaryDirectory directory;
    const auto marker = directory.path() / "written";
    // 400,000 lines of 101 bytes: about 40 MB, far beyond every buffer on the way.
    Session session("yes " + std::string(100, 'a') + " | head -n 400000; touch '" + marker.string() + "'; echo last");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the agent wrote everything although nobody read it";

    std::size_t lines = 0;
    std::string last;
    while (auto line = session.lines->next()) {
        ++lines;
        last = *line;
    }
    EXPECT_EQ(lines, 400'001u);
    EXPECT_EQ(last, "last");
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(AgentProcess, ReadingStopsWhenNobodyListensAndTheChildIsStillStopped) {
    test::TemporaryDirectory directory;
    const auto pidFile = directory.path() / "pids";
    Session session("echo $$ > '" + pidFile.string() + "'; trap '' TERM; while :; do echo spam; done");
    const auto pids = test::readPids(pidFile, 1);
    ASSERT_EQ(pids.size(), 1u);
    session.lines.reset();  // Nobody reads any more.
    session.process.reset();
    EXPECT_TRUE(test::waitUntilNoneRuns(pids));
}

}  // namespace
