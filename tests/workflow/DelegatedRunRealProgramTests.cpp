// A delegated Codex run with the real program, against a loopback model server that asks it to write a
// file: the sandbox of the task's profile decides whether the write happens. Skips without the program.
#include "workflow/LocalWorkflowEngine.hpp"

#include "EngineTestSupport.hpp"
#include "RealCodex.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

// The model asks for one command that writes a file, then ends the turn. The program waits for the command
// for up to 30 s rather than half a second: starting its sandbox and login shell takes longer than that on
// a loaded machine, and a command still running when the turn ends is killed before it writes.
Json writingTurn() {
    return Json::array({Json::array({{{"toolCall", "printf done > written.txt"}, {"yieldMs", 30000}}}),
                        Json::array({{{"text", "Wrote the file."}}})});
}

// What the program told the model of its command: its exit status and output, or that it was still running
// when the program stopped waiting for it.
std::string commandOutcome(const test::FakeModelServer& server) {
    for (const auto& request : server.requests()) {
        if (!request.contains("input") || !request["input"].is_array()) continue;
        for (const auto& item : request["input"]) {
            if (!item.is_object() || item.value("type", "") != "function_call_output") continue;
            const auto& output = item.contains("output") ? item["output"] : item;
            return output.is_string() ? output.get<std::string>() : output.dump();
        }
    }
    return "(the program reported no command output to the model)";
}

}  // namespace

TEST(DelegatedRunsRealProgram, OnlyATaskThatMayWriteGetsItsWriteDone) {
    const auto codex = test::installedCodex();
    if (!codex) GTEST_SKIP() << test::realCodexMissing;
    for (const auto type : {TaskType::implementation, TaskType::question}) {
        SCOPED_TRACE(enumString(type));
        const test::FakeModelServer server(writingTurn());
        const test::CodexHome home(*codex, server);
        ProcessRunner().run("/usr/bin/env", {"git", "init", "-q", home.project().string()});
        test::EngineSetup setup;
        setup.codexPath = home.program();
        TaskRun task;
        task.id = Uuid::random();
        task.title = "Write the file";
        task.projectPath = home.project().string();
        task.taskType = type;

        const auto report =
            setup.engine().runDelegatedCodex("Write done into written.txt.", task.id, home.project(), nullptr, &task,
                                             std::string(64, 'a'), std::nullopt, std::nullopt);

        ASSERT_EQ(report.commands.size(), 1u);
        // The program runs the whole turn and ends well either way.
        EXPECT_EQ(report.commands[0].exitCode, 0) << report.commands[0].summary;
        EXPECT_EQ(server.requests().size(), 2u) << report.commands[0].summary;
        const bool written = pathExists(home.project() / "written.txt");
        if (type == TaskType::implementation) {
            if (!written && contains(report.commands[0].summary, "bwrap"))
                GTEST_SKIP() << "The program's sandbox cannot run commands here: " << report.commands[0].summary
                             << "\nThe command's outcome: " << commandOutcome(server);
            EXPECT_TRUE(written) << report.commands[0].summary << "\nThe command's outcome: " << commandOutcome(server);
        } else {
            EXPECT_FALSE(written);
        }
    }
}
