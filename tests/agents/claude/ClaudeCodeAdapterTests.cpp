// The command lines of print-mode and streamed turns, and how the adapter fixes its program path.
#include "claude/ClaudeCodeAdapter.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/StubProcessRunner.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Mode = ClaudeCodePermissionMode;

// Parsed from upper case, while the expected text below is lower case: the argument tests thereby
// also pin the case in which a new session id is written.
const Uuid newSession = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const std::string newSessionText = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// The two resume ids differ in case alone, so a test can tell the form sent to the program from
// the form kept in the plan.
const std::string resumeUpper = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
const std::string resumeLower = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The path is given outright and the resolver gets an empty environment and no known locations, so
// a program installed on the test machine cannot influence the plans.
ClaudeCodeAdapter adapterAt(const std::string& path) {
    return ClaudeCodeAdapter(path, std::make_shared<StubProcessRunner>(), ClaudeCodeExecutableResolver({}, Strings{}));
}

// Each test gets a fresh project folder, because a plan is refused when its working directory does
// not exist. The adapter's path need not exist: most tests build plans without running them.
struct ClaudeCodePlans : ::testing::Test {
    test::TemporaryDirectory project;
    ClaudeCodeAdapter adapter = adapterAt("/opt/claude/bin/claude");
};

TEST_F(ClaudeCodePlans, BuildsTheArgumentVectorOfEachMode) {
    // arguments is the whole expected vector, compared with its order, so an added, missing or
    // moved option fails the row. sessionID is what the plan reports, which can differ in case
    // from the id inside arguments.
    struct Case {
        bool stream;
        std::string prompt;
        std::optional<std::string> model;
        Mode mode;
        std::optional<std::string> resume;
        Strings arguments;
        std::string sessionID;
    };
    // Both prefixes end in the option that takes the permission mode, so the tail of each row must
    // begin with the mode's value.
    const Strings print{"--print", "--output-format", "json", "--permission-mode"};
    const Strings stream{"--print", "--output-format", "stream-json", "--permission-mode"};
    // head is taken by value, so print and stream stay unchanged from row to row.
    const auto join = [](Strings head, const Strings& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // A missing model and a blank one such as "  \n" both leave out --model. A given model is
    // trimmed first: " claude-sonnet " becomes "sonnet". Either --session-id or --resume appears,
    // not both; with a resume id, newSession goes unused.
    const std::vector<Case> cases = {
        // "manual" is passed as the program's "default" mode; the prompt always follows "--".
        {false, "  Fix the flaky test\n", std::nullopt, Mode::manual, std::nullopt,
         join(print, {"default", "--session-id", newSessionText, "--", "Fix the flaky test"}), newSessionText},
        // A prompt that looks like an option or a subcommand stays the prompt.
        {false, "--dangerously-skip-permissions", " claude-sonnet ", Mode::acceptEdits, std::nullopt,
         join(print, {"acceptEdits", "--model", "sonnet", "--session-id", newSessionText, "--",
                      "--dangerously-skip-permissions"}),
         newSessionText},
        // The resume id reaches the program in lower case; the plan keeps it as given.
        {false, "update", "claude-opus", Mode::plan, resumeUpper,
         join(print, {"plan", "--model", "opus", "--resume", resumeLower, "--", "update"}), resumeUpper},
        {false, "doctor", "  \n", Mode::manual, resumeLower,
         join(print, {"default", "--resume", resumeLower, "--", "doctor"}), resumeLower},
        // Only the two built-in ids are renamed, and only when they match exactly.
        {true, " \nHello\n", "claude-sonnet-4-5", Mode::manual, std::nullopt,
         join(stream, {"default", "--verbose", "--include-partial-messages", "--model", "claude-sonnet-4-5",
                       "--session-id", newSessionText}),
         newSessionText},
        {true, "Hello", "Claude-Opus", Mode::acceptEdits, resumeUpper,
         join(stream, {"acceptEdits", "--verbose", "--include-partial-messages", "--model", "Claude-Opus", "--resume",
                       resumeLower}),
         resumeUpper},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        const auto plan = c.stream ? adapter.streamPlan(c.prompt, project.path(), c.model, c.mode, c.resume, newSession)
                                   : adapter.runPlan(c.prompt, project.path(), c.model, c.mode, c.resume, newSession);
        EXPECT_EQ(plan.executable, "/opt/claude/bin/claude");
        EXPECT_EQ(plan.arguments, c.arguments);
        EXPECT_EQ(plan.sessionID, c.sessionID);
        // The plan keeps the enumerator, although the arguments carry the program's own name for
        // it: manual here, "default" there.
        EXPECT_EQ(plan.permissionMode, c.mode);
        EXPECT_EQ(plan.workingDirectory, project.path());
        // A streamed turn sends its prompt through standard input, trimmed like a print prompt: "
        // \nHello\n" arrives as "Hello". Its arguments therefore hold neither the prompt nor "--".
        EXPECT_EQ(plan.standardInput, c.stream ? std::optional<std::string>("Hello") : std::nullopt);
    }
}

// What the program receives when a print-mode plan is run: its folder, the arguments exactly (a prompt
// that looks like options stays one argument after "--"), and none of the workbench's own secrets.
TEST_F(ClaudeCodePlans, APrintModePlanRunsAsBuiltWithoutTheWorkbenchSecret) {
    // The script prints its folder, then each argument on a line of its own in angle brackets, so
    // a split argument would show as two pairs. The last line reads "unset" when the variable is
    // absent from the environment; an empty value would print an empty line instead.
    const auto program = project.writeExecutable("bin/claude",
                                                 "#!/bin/sh\npwd\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; "
                                                 "done\necho \"${TOLVARINE_PROJECT_SECRET-unset}\"\n");
    const auto plan = adapterAt(program.string())
                          .runPlan("-p --help", project.path(), "claude-opus", Mode::manual, std::nullopt, newSession);
    ::setenv("TOLVARINE_PROJECT_SECRET", "sync-secret-canary", 1);
    // The variable is set in this process just before the run, so a child that inherited the
    // environment unchanged would print the canary.
    const auto result = ProcessRunner().run(plan.executable, plan.arguments, plan.workingDirectory.string());
    ::unsetenv("TOLVARINE_PROJECT_SECRET");
    // The variable is already removed at this point, so a failed run does not leave it set for
    // later tests.
    ASSERT_TRUE(result.succeeded()) << result.stderr;
    EXPECT_EQ(result.stdout, project.string() +
                                 "\n<--print>\n<--output-format>\n<json>\n<--permission-mode>\n<default>\n<--model>\n"
                                 "<opus>\n<--session-id>\n<" +
                                 newSessionText + ">\n<-->\n<-p --help>\nunset\n");
}

TEST_F(ClaudeCodePlans, TheWorkingFolderIsStandardized) {
    // The folder must exist for a path through it to resolve. "sub/.././sub/.." enters and leaves
    // it twice, which ends at the project folder.
    fs::create_directory(project.path() / "sub");
    const auto plan =
        adapter.streamPlan("x", project.path() / "sub/.././sub/..", std::nullopt, Mode::plan, std::nullopt, newSession);
    EXPECT_EQ(plan.workingDirectory, project.path());

    // Through a link, ".." is the folder above the link's target: that is where the program runs.
    fs::create_directories(project.path() / "real/inner");
    // Dropping "link/.." as text would give the project folder. Following the link first leads to
    // real/inner, whose parent is real.
    fs::create_directory_symlink(project.path() / "real/inner", project.path() / "link");
    const auto throughLink =
        adapter.streamPlan("x", project.path() / "link/..", std::nullopt, Mode::plan, std::nullopt, newSession);
    // equivalent() compares the folders themselves, so this check does not depend on how the path
    // is spelled.
    EXPECT_TRUE(fs::equivalent(throughLink.workingDirectory, project.path() / "real"));
}

// The order is prompt, working directory, resume id. The first row has all three faults and the
// second has two, so checking them in another order would change the message.
TEST_F(ClaudeCodePlans, RefusesTheFirstFaultInOrder) {
    const auto file = project.write("notes.txt", "not a folder");
    const auto missing = project.path() / "missing";
    struct Case {
        std::string prompt;
        fs::path cwd;
        std::optional<std::string> resume;
        std::string message;
    };
    // A regular file is refused as a working directory just like a missing path. The resume id is
    // neither trimmed nor treated as absent when empty: a leading space or "" is an error, unlike
    // a blank model, which counts as none.
    const std::vector<Case> cases = {
        {" \n\t", missing, "not-a-uuid", "Claude Code prompt is empty."},
        {"x", missing, "not-a-uuid", "Claude Code working directory is unavailable."},
        {"x", file, std::nullopt, "Claude Code working directory is unavailable."},
        {"x", project.path(), "not-a-uuid", "Claude Code resume session ID must be a UUID."},
        {"x", project.path(), " " + resumeLower, "Claude Code resume session ID must be a UUID."},
        {"x", project.path(), "", "Claude Code resume session ID must be a UUID."},
    };
    for (const auto& c : cases) {
        // Both plan builders must refuse with the same message and in the same order.
        for (const bool stream : {false, true}) {
            SCOPED_TRACE(c.message + (stream ? " (stream)" : " (print)"));
            try {
                if (stream) {
                    adapter.streamPlan(c.prompt, c.cwd, std::nullopt, Mode::manual, c.resume, newSession);
                } else {
                    adapter.runPlan(c.prompt, c.cwd, std::nullopt, Mode::manual, c.resume, newSession);
                }
                // Reached when no exception was thrown. An exception of another type passes the
                // catch below and fails the test through the framework.
                ADD_FAILURE() << "no refusal";
            } catch (const TolvarineError& error) {
                EXPECT_EQ(error.kind(), TolvarineError::Kind::commandFailed);
                EXPECT_EQ(error.description(), c.message);
            }
        }
    }
}

TEST_F(ClaudeCodePlans, APrintPromptTooLongForOneArgumentIsRefusedButStandardInputTakesIt) {
    // Surrounding whitespace is trimmed before the length is judged: the longest argument still passes.
    const std::string longest(ProcessRunning::maximumArgumentBytes - 1, 'x');
    EXPECT_EQ(
        adapter.runPlan("\n" + longest + "\n", project.path(), std::nullopt, Mode::manual, std::nullopt, newSession)
            .arguments.back(),
        longest);
    try {
        // One more byte makes 131072 and is refused while the plan is built, before any process
        // could be started with it.
        adapter.runPlan(longest + "x", project.path(), std::nullopt, Mode::manual, std::nullopt, newSession);
        ADD_FAILURE() << "no refusal";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.description(),
                  "The prompt is too long to pass to Claude Code as one command-line argument "
                  "(131072 bytes; Linux allows at most 131071).");
    }
    // Standard input is not bound by the argument limit, so the same 131072 bytes pass unchanged.
    EXPECT_EQ(adapter.streamPlan(longest + "x", project.path(), std::nullopt, Mode::manual, std::nullopt, newSession)
                  .standardInput,
              longest + "x");
}

// The text meant for records shows every argument but puts a fixed mark in place of the prompt:
// after "--" in print mode, after "<" when the prompt goes to standard input.
TEST_F(ClaudeCodePlans, TheEvidenceCommandHidesThePrompt) {
    const auto print = adapter.runPlan("Fix it", project.path(), "opus", Mode::manual, resumeUpper, newSession);
    EXPECT_EQ(print.evidenceCommand(),
              "/opt/claude/bin/claude --print --output-format json --permission-mode default --model opus --resume " +
                  resumeLower + " -- [prompt redacted]");
    const auto stream =
        adapter.streamPlan("Fix it", project.path(), std::nullopt, Mode::plan, std::nullopt, newSession);
    EXPECT_EQ(stream.evidenceCommand(),
              "/opt/claude/bin/claude --print --output-format stream-json --permission-mode plan --verbose "
              "--include-partial-messages --session-id " +
                  newSessionText + " < [prompt redacted]");
    // With no arguments and no standard input the result is the bare executable, with no trailing
    // space and no redaction mark.
    EXPECT_EQ((ClaudeCodeRunPlan{"claude", {}, "/", "id", Mode::manual, std::nullopt}.evidenceCommand()), "claude");
}

TEST(ClaudeCodePermissionModeTests, RecordsKeepTheCaseNameWhileTheProgramGetsItsOwnName) {
    // The order of the list is pinned as well as its members.
    EXPECT_EQ(allCases<Mode>(), (std::vector<Mode>{Mode::manual, Mode::acceptEdits, Mode::plan}));
    EXPECT_EQ(json::encode(Mode::manual), "manual");
    EXPECT_EQ(commandLineValue(Mode::manual), "default");
    EXPECT_EQ(commandLineValue(Mode::acceptEdits), "acceptEdits");
    EXPECT_EQ(commandLineValue(Mode::plan), "plan");
    // The command-line name is not accepted when a record is read; "manual" is the stored form of
    // that mode.
    EXPECT_THROW(json::decode<Mode>(Json("default")), JsonDecodeError);
}

TEST(ClaudeCodeAdapterPathTests, FixesTheProgramPathOnce) {
    test::TemporaryDirectory temp;
    const auto program = temp.writeExecutable("bin/claude", "#!/bin/sh\n");
    // write() leaves the file without execute permission, in contrast to writeExecutable(), so the
    // resolver must pass over this override.
    const auto notExecutable = temp.write("override/claude", "#!/bin/sh\n");
    const auto runner = std::make_shared<StubProcessRunner>();
    // The known location contains "bin/../bin", so the path expected below also shows that the
    // result is standardized.
    const ClaudeCodeExecutableResolver found({{"TOLVARINE_CLAUDE_PATH", notExecutable.string()}},
                                             Strings{temp.string() + "/bin/../bin/claude"});
    const ClaudeCodeExecutableResolver nothing({{"TOLVARINE_CLAUDE_PATH", notExecutable.string()}}, Strings{});

    // The choice falls through four steps. An explicit path wins even if nothing exists there;
    // next comes the resolver's executable match; then the override, even though it cannot be
    // executed; last the bare name "claude".
    EXPECT_EQ(ClaudeCodeAdapter("/nowhere/claude", runner, found).claudePath(), "/nowhere/claude");
    EXPECT_EQ(ClaudeCodeAdapter(std::nullopt, runner, found).claudePath(), program.string());
    EXPECT_EQ(ClaudeCodeAdapter(std::nullopt, runner, nothing).claudePath(), notExecutable.string());
    EXPECT_EQ(ClaudeCodeAdapter(std::nullopt, runner, ClaudeCodeExecutableResolver({}, Strings{})).claudePath(),
              "claude");
}

}  // namespace
}  // namespace tolvarine
