// What the Codex controller adds to the agent process: JSON messages, one per line, and its own errors.
// How the child runs and is stopped is tested with the agent process itself.
#include "codex/CodexAppServerProcessController.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tolvarine;

namespace {

// Fails if the action returns normally, and compares the text of the error, so another
// TolvarineError does not pass for this one.
void expectNotRunning(const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "expected the write to fail";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.description(), "Codex app-server is not running.");
    }
}

// Reads until the output ends, which makes the test wait for the child to be done writing. The
// optional must hold a value.
void drain(std::optional<AgentOutputLines>& lines) {
    while (lines->next()) {
    }
}

TEST(CodexAppServerProcessController, WritesOneSortedLinePerMessage) {
    test::TemporaryDirectory directory;
    const auto recorded = directory.path() / "in.txt";
    const auto controller = CodexAppServerProcessController::make();
    // The child leaves after two lines, so drain returns without a terminate and the file can then
    // be read.
    auto lines = controller->start("/bin/sh", {"-c", "head -n 2 > '" + recorded.string() + "'"}, "/");
    controller->write(Json{{"method", "x/y"}, {"id", 1}, {"params", {{"b", 1}, {"a", "c/d"}}}});
    controller->write(Json::object());
    drain(lines);
    EXPECT_EQ(test::readFile(recorded), "{\"id\":1,\"method\":\"x\\/y\",\"params\":{\"a\":\"c\\/d\",\"b\":1}}\n{}\n");
}

TEST(CodexAppServerProcessController, AWriteToAChildThatIsGoneStoppedReadingOrNeverStartedFails) {
    const auto exited = CodexAppServerProcessController::make();
    auto lines = exited->start("/bin/sh", {"-c", "exit 0"}, "/");
    drain(lines);
    expectNotRunning([&] { exited->write(Json::object()); });

    const auto deaf = CodexAppServerProcessController::make();
    // The shell closes its input but lives on in sleep, so this write fails on the closed pipe and
    // not because the child has exited.
    auto deafLines = deaf->start("/bin/sh", {"-c", "exec 0<&-; sleep 30"}, "/");
    // Without the pause the write could reach the pipe before the shell has closed its end, and
    // would succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expectNotRunning([&] { deaf->write(Json::object()); });
    deaf->terminate();
    EXPECT_TRUE(deaf->terminated());
    expectNotRunning([&] { deaf->write(Json::object()); });
    drain(deafLines);

    const auto unstarted = CodexAppServerProcessController::make();
    expectNotRunning([&] { unstarted->write(Json::object()); });
    // Encoding comes before the check for a running child, so a value without JSON text gives the
    // encode error even though nothing was started.
    EXPECT_THROW(unstarted->write(Json{{"x", std::nan("")}}), JsonEncodeError);
}

}  // namespace
