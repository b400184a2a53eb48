// The runner against the real Codex program, for what it answers without an account or the network: the
// handshake and the thread start. Skipped when the program is not installed (TOLVARINE_TEST_CODEX names it).
#include "codex/CodexAppServerRunner.hpp"

#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace tolvarine;

namespace {

TEST(CodexAppServerRunnerRealProgram, HandshakesStartsAThreadAndStopsOnCancel) {
    const char* installed = std::getenv("TOLVARINE_TEST_CODEX");
    if (installed == nullptr || ::access(installed, X_OK) != 0) {
        GTEST_SKIP() << "The Codex program is not installed: scripts/setup installs it and scripts/test sets "
                        "TOLVARINE_TEST_CODEX.";
    }
    test::TemporaryDirectory directory;
    // The agent's home is a scratch folder, so the user's own ~/.codex is never read or written.
    const auto home = directory.path() / "codex-home";
    std::filesystem::create_directories(home);
    directory.write("codex", "#!/bin/sh\nCODEX_HOME='" + home.string() + "' exec '" + installed + "' \"$@\"\n");
    const auto program = directory.path() / "codex";
    ::chmod(program.c_str(), 0755);
    const auto project = directory.path() / "project";
    std::filesystem::create_directories(project);

    CodexAppServerRunner runner(program.string());
    auto stream = runner.stream("Say hello.", project, std::nullopt);
    std::vector<CodexAppServerEventKind> kinds;
    std::optional<std::string> threadID;
    try {
        while (auto event = stream.next()) {
            kinds.push_back(event->kind);
            if (event->kind == CodexAppServerEventKind::threadStarted) {
                threadID = event->identifier;
                // The turn itself needs an account and the network; stop here.
                runner.cancel();
            }
        }
    } catch (const std::exception& error) {
        // A turn refused without an account may fail before the cancel lands; the thread must exist anyway.
        EXPECT_TRUE(threadID) << error.what();
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), CodexAppServerEventKind::processStarted);
    ASSERT_TRUE(threadID);
    EXPECT_FALSE(threadID->empty());
}

}  // namespace
