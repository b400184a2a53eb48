// The harness runner against real Node scripts in scratch projects: which steps run and in what order,
// what is recorded when a script is missing, fails, runs out of time, cannot start or is stopped, and
// that the task prompt never reaches the evidence.
#include "workflow/HarnessRunner.hpp"

#include "RecordingProcessRunner.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"
#include "WorkflowTestSupport.hpp"
#include "foundation/ProcessRunner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;
using tolvarine::test::RecordingProcessRunner;
using tolvarine::test::ScratchGitRepository;
using tolvarine::test::TemporaryDirectory;

namespace {

// Small Node scripts are written at the fixed harness paths of scratch projects, the runner is
// started on them, and its report is compared with what the scripts did. Which files a fixture
// writes decides which steps can be detected; a step without its script becomes a sentence in the
// skipped checks instead of a command. The steps go in the order contract, verification, skill
// checker, and each recorded command has an exit code and a summary made from the script's output.
// Marker files left by scripts show whether a process really started.
const std::string skillFile = ".agents/skills/qob-coding-delivery/SKILL.md";
const std::string contractFile = "scripts/generate-agent-task-contract.mjs";
const std::string verifyFile = "scripts/agent-verify.mjs";
const std::string skillCheckerFile = "scripts/check-codex-skill.mjs";

// Echoes its title and summary as text and as JSON, after leaving a mark that it started.
const std::string contractScript = R"(import { writeFileSync } from "node:fs";
const args = process.argv.slice(2);
const title = args[args.indexOf("--title") + 1];
const summary = args[args.indexOf("--summary") + 1];
writeFileSync("contract-started", "");
console.log(`Contract: ${title}`);
console.log(JSON.stringify({ title, summary }));
console.error(`summary: ${summary}`);
)";

// Prints its arguments and working directory, so one summary shows both which form was chosen and
// where the script ran.
const std::string passingVerifyScript = R"(console.log(`verify ${process.argv.slice(2).join(" ")} in ${process.cwd()}`);
)";

const std::string skillCheckerScript = R"(console.log("skill ok");
)";

// A git project, with whichever harness files a test gives it.
struct HarnessProject {
    // Nothing is written to the harness paths until one of the methods below is called, and each
    // returns the project so that calls can be chained.
    ScratchGitRepository repository;

    HarnessProject& skill() {
        repository.write(skillFile, "# Delivery skill\n");
        return *this;
    }
    HarnessProject& contract(const std::string& script = contractScript) {
        repository.write(contractFile, script);
        return *this;
    }
    HarnessProject& verify(const std::string& script = passingVerifyScript) {
        repository.write(verifyFile, script);
        return *this;
    }
    HarnessProject& skillChecker(const std::string& script = skillCheckerScript) {
        repository.write(skillCheckerFile, script);
        return *this;
    }

    // Gives the absolute path, the form in which the runner passes scripts to Node and records
    // them.
    std::string script(const std::string& relative) const { return (repository.path() / relative).string(); }
};

TaskRun task(std::string title = "Ship the retry fix") {
    TaskRun run;
    run.id = Uuid::random();
    run.title = std::move(title);
    run.taskType = TaskType::implementation;
    return run;
}

// Launches real child processes. The limits are in seconds, and a test can shorten a single step
// by naming all three.
HarnessRunner runnerFor(std::vector<std::string> sharedRoots = {}, HarnessRunner::Timeouts timeouts = {}) {
    return HarnessRunner(std::make_shared<ProcessRunner>(), HarnessAdapter{std::move(sharedRoots)}, timeouts);
}

const std::string taskContractNotDetected(HarnessRunner::taskContractNotDetected);
const std::string verificationNotDetected(HarnessRunner::verificationNotDetected);
const std::string skillCheckerNotDetected(HarnessRunner::skillCheckerNotDetected);

}  // namespace

TEST(HarnessRunner, AProjectWithoutAHarnessRunsNothingAndSaysWhatWasNotDetected) {
    const ScratchGitRepository project;
    const auto withTask = task();
    const auto report = runnerFor().run(&withTask, "Fix it", project.path(), true, true);
    EXPECT_TRUE(report.commands.empty());
    EXPECT_EQ(report.taskID, withTask.id);
    // The sentences follow the order of the steps, and the one about default commands comes last.
    EXPECT_EQ(report.skippedChecks,
              (std::vector<std::string>{taskContractNotDetected, verificationNotDetected, skillCheckerNotDetected,
                                        "Only default project verification commands were detected: git status "
                                        "--short."}));

    // An empty JSON object is enough: the file's presence turns the suggested commands from git
    // status into the two npm ones, although it defines no scripts.
    project.write("package.json", "{}");
    const auto withoutTask = runnerFor().run(nullptr, "Fix it", project.path(), true, true);
    EXPECT_EQ(withoutTask.taskID, std::nullopt);
    // Without a task there is no contract to generate, so the report does not mention that step,
    // not even as undetected.
    EXPECT_EQ(withoutTask.skippedChecks,
              (std::vector<std::string>{verificationNotDetected, skillCheckerNotDetected,
                                        "Only default project verification commands were detected: npm test, npm "
                                        "run check."}));
    EXPECT_LE(withoutTask.createdAt, currentDate());
}

TEST(HarnessRunner, RunsTheThreeScriptsInOrderInTheProjectFolder) {
    REQUIRE_NODE();
    HarnessProject project;
    project.skill().contract().verify().skillChecker();
    // The recorder really runs the commands as well as noting the calls, so the test can compare
    // the evidence with the arguments actually passed.
    const auto recording = std::make_shared<test::RecordingProcessRunner>();
    const HarnessRunner runner(recording, HarnessAdapter{});
    const auto withTask = task();

    const auto report = runner.run(&withTask, "Fix the retry", project.repository.path(), true, true);
    ASSERT_EQ(report.commands.size(), 3u);
    EXPECT_TRUE(report.skippedChecks.empty());
    EXPECT_EQ(report.manifest.skillPath, project.script(skillFile));

    // The recorded command is evidence for a reader, not something to paste into a shell: the
    // title's spaces are unquoted and the prompt is replaced.
    EXPECT_EQ(report.commands[0].command, "/usr/bin/env node " + project.script(contractFile) +
                                              " --title Ship the retry fix --summary [prompt redacted]");
    EXPECT_EQ(report.commands[1].command, "/usr/bin/env node " + project.script(verifyFile) + " --run");
    EXPECT_EQ(report.commands[2].command, "/usr/bin/env node " + project.script(skillCheckerFile));
    for (const auto& command : report.commands) EXPECT_EQ(command.exitCode, 0) << command.command << command.summary;
    // console.log ends its line with a newline, but the summary has none, so the whitespace at the
    // end has been trimmed.
    EXPECT_EQ(report.commands[1].summary, "verify --run in " + project.repository.string());
    EXPECT_EQ(report.commands[2].summary, "skill ok");
    // The report is stamped after its last step, so its time cannot be earlier than that of any
    // command in it.
    EXPECT_LE(report.commands[2].ranAt, report.createdAt);

    const auto calls = recording->calls();
    ASSERT_EQ(calls.size(), 3u);
    // In step order: contract, verification, skill checker. These are the default limits, as this
    // runner was built without any of its own.
    const double timeouts[] = {45, 120, 45};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].executable, "/usr/bin/env");
        EXPECT_EQ(calls[i].workingDirectory, project.repository.string());
        EXPECT_EQ(calls[i].options.timeoutSeconds, timeouts[i]);
        EXPECT_EQ(calls[i].options.outputLimit, 24'000);
        EXPECT_EQ(calls[i].options.standardInput, std::nullopt);
    }
    // The program itself gets the prompt exactly as it was given.
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"node", project.script(contractFile), "--title",
                                                            "Ship the retry fix", "--summary", "Fix the retry"}));
}

TEST(HarnessRunner, ThePromptNeverReachesTheTaskContractEvidence) {
    REQUIRE_NODE();
    HarnessProject project;
    project.skill().contract();
    // Line breaks, a tab, quotes and outer spaces make the two echoes differ: standard error
    // carries them raw, while JSON.stringify writes them as \n, \t and \". Masking has to
    // recognise both spellings, including the whitespace at the ends.
    const std::string prompt = "\n  Move \"billing\" to the new ledger\n\tand keep the old reports  \n";
    const auto withTask = task("Billing ledger");

    const auto report = runnerFor().run(&withTask, prompt, project.repository.path(), true, true);
    ASSERT_EQ(report.commands.size(), 1u);
    const auto& contract = report.commands[0];
    EXPECT_EQ(contract.exitCode, 0) << contract.summary;
    EXPECT_EQ(contract.command, "/usr/bin/env node " + project.script(contractFile) +
                                    " --title Billing ledger --summary [prompt redacted]");
    // Echoed as given (standard error), and inside JSON.
    EXPECT_EQ(contract.summary,
              "Contract: Billing ledger\n"
              R"({"title":"Billing ledger","summary":"[prompt redacted]"})"
              "\n\nsummary: [prompt redacted]");
    EXPECT_EQ(report.skippedChecks, (std::vector<std::string>{verificationNotDetected, skillCheckerNotDetected}));
}

TEST(HarnessRunner, AnEchoOfALongPromptCutByTheOutputCapIsMaskedToo) {
    REQUIRE_NODE();
    HarnessProject project;
    project.skill().contract();
    std::string prompt;
    // Stops just past 100,000 bytes: below the limit for one argument, so the script still starts,
    // but well above the 24,000 output limit, so both echoes are cut in the middle of the prompt.
    // The running number keeps the parts distinct.
    for (int i = 0; prompt.size() < 100'000; ++i) prompt += "migration note " + std::to_string(i) + "; ";
    const auto withTask = task("Billing ledger");

    const auto report = runnerFor().run(&withTask, prompt, project.repository.path(), true, false);
    ASSERT_EQ(report.commands.size(), 1u);
    const auto& contract = report.commands[0];
    EXPECT_EQ(contract.exitCode, 0) << contract.summary;
    // A search for the complete prompt would find nothing in a cut echo and leave its beginning
    // visible, so this looks for a fragment.
    EXPECT_EQ(contract.summary.find("migration note"), std::string::npos) << contract.summary;
    // The closing quote and brace of the JSON line are gone because the cut fell inside the
    // prompt. Each stream carries its own truncation mark.
    EXPECT_EQ(contract.summary,
              "Contract: Billing ledger\n"
              R"({"title":"Billing ledger","summary":"[prompt redacted])"
              "\n[output truncated]\nsummary: [prompt redacted]\n[output truncated]");
}

TEST(HarnessRunner, APromptTooLongForOneArgumentIsRefusedBeforeLaunch) {
    REQUIRE_NODE();
    HarnessProject project;
    project.skill().contract().verify();
    const auto withTask = task();

    // The constant is 131072, and Linux counts the terminating NUL within that size, so a text of
    // the full length is one byte too long.
    const std::string tooLong(ProcessRunning::maximumArgumentBytes, 'p');
    const auto refused = runnerFor().run(&withTask, tooLong, project.repository.path(), true, true);
    ASSERT_EQ(refused.commands.size(), 2u);
    // A command that was not launched is recorded with plain "node", without the "/usr/bin/env"
    // that launched ones show. The prompt is masked here too.
    EXPECT_EQ(refused.commands[0].command,
              "node " + project.script(contractFile) + " --title Ship the retry fix --summary [prompt redacted]");
    EXPECT_EQ(refused.commands[0].exitCode, 127);
    EXPECT_EQ(refused.commands[0].summary,
              "The prompt is too long to pass to the harness script as one command-line argument (131072 bytes; "
              "Linux allows at most 131071).");
    // The script writes this file as its first action, so its absence proves that no process ran.
    // The check must precede the accepted run below, which creates the file in the same project.
    EXPECT_FALSE(std::filesystem::exists(project.repository.path() / "contract-started"));
    // The next step runs all the same.
    EXPECT_EQ(refused.commands[1].exitCode, 0);

    // One byte less is what Linux accepts.
    const std::string longest(ProcessRunning::maximumArgumentBytes - 1, 'p');
    const auto accepted = runnerFor().run(&withTask, longest, project.repository.path(), true, true);
    EXPECT_EQ(accepted.commands[0].exitCode, 0) << accepted.commands[0].summary;
    EXPECT_TRUE(std::filesystem::exists(project.repository.path() / "contract-started"));
    // A short run of the letter is enough to betray the prompt, even where the output limit has
    // cut the echo.
    EXPECT_EQ(accepted.commands[0].summary.find("ppppppppp"), std::string::npos);
}

TEST(HarnessRunner, AVerificationScriptAloneRunsInItsJsonFormWithoutTheDefaultsSentence) {
    REQUIRE_NODE();
    HarnessProject project;
    project.verify();
    const auto withTask = task();
    // The last argument chooses the form of the verification script: false passes --json, true
    // passes --run.
    const auto report = runnerFor().run(&withTask, "Fix it", project.repository.path(), true, false);
    ASSERT_EQ(report.commands.size(), 1u);
    EXPECT_EQ(report.commands[0].command, "/usr/bin/env node " + project.script(verifyFile) + " --json");
    // The sentence about default commands is absent because a verification script was found,
    // although the other two steps were not.
    EXPECT_EQ(report.skippedChecks, (std::vector<std::string>{taskContractNotDetected, skillCheckerNotDetected}));
}

TEST(HarnessRunner, AHarnessInASharedRootRunsByAbsolutePathInTheProjectFolder) {
    REQUIRE_NODE();
    HarnessProject shared;
    shared.skill().verify().skillChecker();
    const ScratchGitRepository project;
    const auto report = runnerFor({shared.repository.string()}).run(nullptr, "", project.path(), true, true);
    // The project has no harness files of its own, so the manifest points into the shared root.
    EXPECT_EQ(report.manifest.verificationScript, shared.script(verifyFile));
    ASSERT_EQ(report.commands.size(), 2u);
    EXPECT_EQ(report.commands[0].command, "/usr/bin/env node " + shared.script(verifyFile) + " --run");
    // The script lives in the shared root but reports the project as its working directory, so it
    // verifies the project and not the place it was loaded from.
    EXPECT_EQ(report.commands[0].summary, "verify --run in " + project.string());
    EXPECT_EQ(report.commands[1].command, "/usr/bin/env node " + shared.script(skillCheckerFile));
    EXPECT_TRUE(report.skippedChecks.empty());
}

TEST(HarnessRunner, AFailingVerificationDoesNotStopTheSkillChecker) {
    REQUIRE_NODE();
    HarnessProject project;
    project
        .verify(R"(console.error("2 checks failed"); process.exit(1);
)")
        .skillChecker();
    const auto report = runnerFor().run(nullptr, "", project.repository.path(), false, true);
    ASSERT_EQ(report.commands.size(), 2u);
    EXPECT_EQ(report.commands[0].exitCode, 1);
    // The script wrote only to standard error, and the summary begins with that text directly,
    // with no blank line for the empty standard output.
    EXPECT_EQ(report.commands[0].summary, "2 checks failed");
    EXPECT_EQ(report.commands[1].exitCode, 0);
}

TEST(HarnessRunner, AScriptThatRunsOutOfTimeIsStoppedAndNeverReadsAsAPass) {
    REQUIRE_NODE();
    HarnessProject project;
    // Exits 0 when told to stop, as a careless script might.
    project
        .verify(R"(process.on("SIGTERM", () => { console.log("interrupted"); process.exit(0); });
console.log("verifying");
setInterval(() => {}, 1000);
)")
        .skillChecker();
    // Only verification gets the short limit of one second. The interval in the script keeps Node
    // alive, so the limit and not a normal end finishes it.
    const auto report = runnerFor({}, {.taskContract = 45, .verification = 1, .skillChecker = 45})
                            .run(nullptr, "", project.repository.path(), false, true);
    ASSERT_EQ(report.commands.size(), 2u);
    // The exit code is optional, so any non-zero code or none at all is accepted. Only 0 is ruled
    // out, because the script's signal handler exits with it and a reader would take that for a
    // pass.
    EXPECT_NE(report.commands[0].exitCode, std::optional<std::int32_t>(0));
    // Only the ending is compared, since how much the script printed before it was stopped can
    // vary.
    EXPECT_TRUE(report.commands[0].summary.ends_with("[timed out]")) << report.commands[0].summary;
    EXPECT_EQ(report.commands[1].summary, "skill ok");
}

TEST(HarnessRunner, ACommandThatCannotStartIsRecordedWithExitCode127) {
    HarnessProject shared;
    // The harness has to come from a shared root, because a project folder that does not exist
    // cannot hold one.
    shared.skill().verify();
    TemporaryDirectory scratch;
    // The folder is not created, so the launch fails on its working directory. Node therefore does
    // not have to be installed for this test.
    const auto missingProject = scratch.path() / "removed-project";
    const auto report = runnerFor({shared.repository.string()}).run(nullptr, "", missingProject, false, true);
    ASSERT_EQ(report.commands.size(), 1u);
    // Recorded in the short form for commands that did not start, as with the prompt that was too
    // long.
    EXPECT_EQ(report.commands[0].command, "node " + shared.script(verifyFile) + " --run");
    EXPECT_EQ(report.commands[0].exitCode, 127);
    EXPECT_FALSE(report.commands[0].summary.empty());
    EXPECT_EQ(report.skippedChecks, std::vector<std::string>{skillCheckerNotDetected});
}

TEST(HarnessRunner, VerificationOnlyRunsTheScriptInItsRunForm) {
    const ScratchGitRepository bare;
    const auto taskID = Uuid::random();
    const auto nothing = runnerFor().runVerificationOnly(taskID, bare.path());
    EXPECT_TRUE(nothing.commands.empty());
    // Only verification is mentioned: the other steps are not part of this call, so they do not
    // count as skipped.
    EXPECT_EQ(nothing.skippedChecks, std::vector<std::string>{verificationNotDetected});
    EXPECT_EQ(nothing.taskID, taskID);

    REQUIRE_NODE();
    HarnessProject project;
    // The skill checker is present on purpose: it must neither run nor appear among the skipped
    // checks.
    project.verify().skillChecker();
    const auto report = runnerFor().runVerificationOnly(std::nullopt, project.repository.path());
    ASSERT_EQ(report.commands.size(), 1u);
    EXPECT_EQ(report.commands[0].command, "/usr/bin/env node " + project.script(verifyFile) + " --run");
    EXPECT_TRUE(report.skippedChecks.empty());
    EXPECT_EQ(report.taskID, std::nullopt);
    // Each report gets an id of its own, whatever task it belongs to.
    EXPECT_NE(report.id, nothing.id);
}

TEST(HarnessRunner, AStopEndsTheRunningScriptAndStartsNoOther) {
    REQUIRE_NODE();
    HarnessProject project;
    project
        .verify(R"(import { writeFileSync } from "node:fs";
console.log("verifying");
writeFileSync("verify-started", "");
setInterval(() => {}, 1000);
)")
        .skillChecker();
    std::stop_source stop;
    const auto started = project.repository.path() / "verify-started";
    // Declared after the stop source and the path it refers to, so it is destroyed and joined
    // before they are.
    std::jthread stopper([&](std::stop_token cancelled) {
        // Waits until the script has left its mark, because a stop sent earlier could prevent the
        // launch and leave no command to examine. If the script does not start, the thread's own
        // token ends the loop when the thread is destroyed, so a failed test does not hang.
        while (!cancelled.stop_requested() && !std::filesystem::exists(started))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    // The verification limit of 60 seconds leaves time for the stop to arrive first, so the
    // summary should end in "[stopped]" and not "[timed out]".
    const auto report = runnerFor({}, {.taskContract = 45, .verification = 60, .skillChecker = 45})
                            .run(nullptr, "", project.repository.path(), false, true, stop.get_token());
    // The skill checker's file exists, so one command means that the stop kept the next step from
    // starting. By contrast, a failure or a timeout lets it run.
    ASSERT_EQ(report.commands.size(), 1u);
    EXPECT_NE(report.commands[0].exitCode, std::optional<std::int32_t>(0));
    EXPECT_EQ(test::withoutKillMarkers(report.commands[0].summary), "verifying\n\n[stopped]")
        << report.commands[0].summary;
    EXPECT_EQ(report.skippedChecks, std::vector<std::string>{std::string(HarnessRunner::stoppedBeforeTheEnd)});

    // Stopped before it began: nothing starts.
    const auto none = runnerFor().runVerificationOnly(std::nullopt, project.repository.path(), stop.get_token());
    // A stop source cannot be reset, so its token is already set when this call begins. The report
    // still says that the run was stopped, which tells it apart from a project without a
    // verification script.
    EXPECT_TRUE(none.commands.empty());
    EXPECT_EQ(none.skippedChecks, std::vector<std::string>{std::string(HarnessRunner::stoppedBeforeTheEnd)});
}
