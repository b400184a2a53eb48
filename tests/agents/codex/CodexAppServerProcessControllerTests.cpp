#include "codex/CodexAppServerProcessController.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <future>
#include <system_error>
#include <thread>

using namespace tolvarine;

namespace {

struct Session {
    std::shared_ptr<CodexAppServerProcessController> controller = CodexAppServerProcessController::make();
    std::optional<EventStream<std::string>> lines;

    explicit Session(const std::string& script) { lines = controller->start("/bin/sh", {"-c", script}, "/"); }

    std::vector<std::string> drain() {
        std::vector<std::string> all;
        while (auto line = lines->next()) all.push_back(*line);
        return all;
    }
};

void expectNotRunning(const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "expected the write to fail";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.description(), "Codex app-server is not running.");
    }
}

TEST(CodexAppServerProcessController, SplitsOutputIntoLinesWhateverTheChunks) {
    // One line and a half in one chunk, the rest later; CR kept, blank and invalid lines dropped, and a
    // final line without a line feed delivered when the child ends.
    Session session(R"(printf '{"a":1}\n{"b"'; sleep 0.1; printf ':2}\n\n\nline\r\n\377bad\nlast')");
    ASSERT_TRUE(session.lines);
    EXPECT_EQ(session.lines->next(), R"({"a":1})");
    EXPECT_EQ(session.drain(), (std::vector<std::string>{R"({"b":2})", "line\r", "last"}));
}

TEST(CodexAppServerProcessController, KeepsTheLast24000BytesOfStandardError) {
    Session session("head -c 6000 /dev/zero | tr '\\0' a >&2; head -c 24000 /dev/zero | tr '\\0' b >&2");
    session.drain();
    EXPECT_EQ(session.controller->stderrTail(), std::string(24'000, 'b'));

    Session small("printf 'café' >&2");
    small.drain();
    EXPECT_EQ(small.controller->stderrTail(), "café");
}

TEST(CodexAppServerProcessController, EndsTheLinesSoonAfterExitWhenAGrandchildHoldsThePipes) {
    Session session("echo one; sleep 30 & exit 0");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session.drain(), std::vector<std::string>{"one"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(CodexAppServerProcessController, WritesOneSortedLinePerMessage) {
    test::TemporaryDirectory directory;
    const auto recorded = directory.path() / "in.txt";
    Session session("head -n 2 > '" + recorded.string() + "'");
    session.controller->write(Json{{"method", "x/y"}, {"id", 1}, {"params", {{"b", 1}, {"a", "c/d"}}}});
    session.controller->write(Json::object());
    session.drain();
    EXPECT_EQ(test::readFile(recorded), "{\"id\":1,\"method\":\"x\\/y\",\"params\":{\"a\":\"c\\/d\",\"b\":1}}\n{}\n");
}

TEST(CodexAppServerProcessController, AWriteToAChildThatIsGoneOrStoppedReadingFails) {
    Session exited("exit 0");
    exited.drain();
    expectNotRunning([&] { exited.controller->write(Json::object()); });

    // The child closed its input but still runs: the broken pipe is an error, never a signal.
    Session deaf("exec 0<&-; sleep 30");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expectNotRunning([&] { deaf.controller->write(Json::object()); });
    deaf.controller->terminate();
    deaf.drain();

    const auto unstarted = CodexAppServerProcessController::make();
    expectNotRunning([&] { unstarted->write(Json::object()); });
}

TEST(CodexAppServerProcessController, TerminateReleasesAWriteWaitingForRoom) {
    // The child never reads, so the pipe fills and the write waits until the terminate.
    Session session("sleep 30");
    const Json big = {{"text", std::string(1 << 20, 'x')}};
    auto writing = std::async(std::launch::async, [&] { session.controller->write(big); });
    EXPECT_EQ(writing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    session.controller->terminate();
    expectNotRunning([&] { writing.get(); });
    session.drain();
    EXPECT_TRUE(session.controller->terminated());
}

TEST(CodexAppServerProcessController, TerminateIsIdempotentAndStopsTheChild) {
    Session session("trap 'echo term; exit 0' TERM; echo ready; while :; do sleep 0.05; done");
    EXPECT_EQ(session.lines->next(), "ready");
    session.controller->terminate();
    session.controller->terminate();
    EXPECT_EQ(session.drain(), std::vector<std::string>{"term"});
}

TEST(CodexAppServerProcessController, ATerminateBeforeStartPreventsTheLaunch) {
    test::TemporaryDirectory directory;
    const auto marker = directory.path() / "started";
    const auto controller = CodexAppServerProcessController::make();
    controller->terminate();
    EXPECT_FALSE(controller->start("/bin/sh", {"-c", "touch '" + marker.string() + "'"}, "/"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CodexAppServerProcessController, ALaunchFailureThrowsAndEndsNothingElse) {
    const auto controller = CodexAppServerProcessController::make();
    EXPECT_THROW(controller->start("/nonexistent/codex", {"app-server"}, "/"), std::system_error);
    expectNotRunning([&] { controller->write(Json::object()); });
    controller->terminate();
}

TEST(CodexAppServerProcessController, AnEndlessLineEndsTheStreamWithAnError) {
    Session session("echo first; head -c 9000000 /dev/zero | tr '\\0' x; sleep 30");
    EXPECT_EQ(session.lines->next(), "first");
    try {
        session.drain();
        ADD_FAILURE() << "expected the line cap to end the stream";
    } catch (const TolvarineError& error) {
        EXPECT_NE(error.description().find("longer than 8 MiB"), std::string::npos);
    }
    session.controller->terminate();
}

}  // namespace
