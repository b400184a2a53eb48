#include "foundation/StubProcessRunner.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

ProcessResult cannedStatus() {
    ProcessResult result;
    result.command = {"recorded", "elsewhere"};
    result.stdout = "## main...origin/main\n";
    result.exitCode = 0;
    return result;
}

}  // namespace

TEST(StubProcessRunner, AnswersTheEntryOfTheJoinedCommandLineUnchanged) {
    StubProcessRunner stub({{"/usr/bin/git status", cannedStatus()}});
    ProcessRunning& runner = stub;
    ProcessRunOptions options;
    options.timeoutSeconds = 1;
    options.standardInput = std::string(300'000, 'x');  // Over the real runner's bound: not checked here.
    EXPECT_EQ(runner.run("/usr/bin/git", {"status"}, "/somewhere", options), cannedStatus());
    EXPECT_EQ(runner.run("/usr/bin/git", {"status"}), cannedStatus());
}

TEST(StubProcessRunner, AnyDifferenceInTheArgumentsMissesWithExitCode127) {
    StubProcessRunner stub({{"/usr/bin/git status", cannedStatus()}});
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"status", ""}, "/usr/bin/git status "},
        {{"", "status"}, "/usr/bin/git  status"},
        {{"status", "--short"}, "/usr/bin/git status --short"},
        {{}, "/usr/bin/git"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.line);
        EXPECT_EQ(StubProcessRunner::commandLine("/usr/bin/git", item.arguments), item.line);
        const auto result = stub.run("/usr/bin/git", item.arguments);
        auto command = item.arguments;
        command.insert(command.begin(), "/usr/bin/git");
        EXPECT_EQ(result, (ProcessResult{command, "", "No stub response for " + item.line, 127, false}));
        EXPECT_FALSE(result.succeeded());
    }
}

TEST(ProcessResult, SucceedsOnlyWithExitCodeZeroAndNoTimeOut) {
    EXPECT_TRUE((ProcessResult{{}, "", "", 0, false}).succeeded());
    EXPECT_FALSE((ProcessResult{{}, "", "", 0, true}).succeeded());
    EXPECT_FALSE((ProcessResult{{}, "", "", 1, false}).succeeded());
    EXPECT_FALSE((ProcessResult{{}, "", "", -1, true}).succeeded());
}
