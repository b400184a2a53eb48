// Local verification runs real commands in scratch projects: a governed git project with its scripts,
// one whose scripts fail, one without anything; time-outs and output caps with commands that really
// exceed them, and a stop while a script runs.
#include "workflow/LocalWorkflowEngine.hpp"

#include "EngineTestSupport.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"

#include "evidence/GitStateCommand.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;
using tolvarine::test::EngineSetup;
using tolvarine::test::ScratchGitRepository;
namespace fs = std::filesystem;

namespace {

const std::string remoteGated = "Remote provisioning and cloud sync are approval-gated.";
const std::string xcTestRisk = "swift test may still require a working XCTest Command Line Tools install.";
const std::string anyCommandFailed = "At least one local verification command failed.";
const std::string docsScript = "scripts/check-docs-governance.mjs";
const std::string harnessVerifyScript = "scripts/agent-verify.mjs";

// Built from the same definition the engine's status step uses, so a change to git's arguments
// needs no edit here. The /usr/bin/env prefix belongs to the expected text because that is the
// executable the runner is handed.
const std::string gitStatusCommand = "/usr/bin/env " + join(GitStateCommand::status().command, " ");

// A git project with whichever governed documents and scripts a test gives it.
struct VerifiedProject {
    ScratchGitRepository repository;

    // Writes the first `count` governed documents in list order. With 3, the changelog, the design
    // guidelines and the metadata file stay missing, which the docs check reports as "3 issue(s)".
    // The default of 6 stands for the five Markdown files plus the metadata.
    VerifiedProject& documents(std::size_t count = 6) {
        const std::vector<std::string> governed{"docs/product-requirements.md", "docs/technical-solution.md",
                                                "docs/user-manual.md", "docs/CHANGELOG.md",
                                                "docs/ui-design-guidelines.md"};
        // The list holds five names while the default count is 6, so the smaller of the two keeps
        // the index inside it.
        for (std::size_t index = 0; index < std::min(count, governed.size()); ++index)
            repository.write(governed[index], "# Document\n");
        // Only the full count adds the metadata, the sole source of the version. A project made
        // with any smaller count therefore reports its version as "unknown".
        if (count == 6) repository.write("docs/project-metadata.json", R"({"currentVersion":"1.4.0"})");
        return *this;
    }
    // Writes any file, not just scripts: tests also pass package manifests and sources through it.
    // Returning the project lets the calls be chained.
    VerifiedProject& script(const std::string& relative, const std::string& source) {
        repository.write(relative, source);
        return *this;
    }
    // Commits what has been written so far. A file written after this call shows up in git status
    // as untracked, which the tests with unclean trees rely on.
    VerifiedProject& committed() {
        repository.commitAll("Project");
        return *this;
    }
    const fs::path& path() const { return repository.path(); }
};

// Keeps the order in which the report lists its commands, so comparing the whole vector checks
// both the sequence and that nothing else was recorded.
std::vector<std::string> commandTexts(const VerificationReport& report) {
    std::vector<std::string> texts;
    for (const auto& command : report.commands) texts.push_back(command.command);
    return texts;
}

}  // namespace

// A plain temporary directory has no .git and no scripts, so the status command is the one step
// left to run, and it fails. The report must still be complete: each status field has a value that
// says what is not known.
TEST(LocalVerification, AProjectWithoutScriptsOrGitStillRecordsWhatItCould) {
    const test::TemporaryDirectory project;
    const EngineSetup setup;
    const auto taskID = Uuid::random();

    const auto report = setup.engine().runVerification(taskID, project.path());

    EXPECT_EQ(report.taskID, taskID);
    ASSERT_EQ(commandTexts(report), std::vector<std::string>{gitStatusCommand});
    // The exit code is optional, and an empty one also differs from 0. The summary check that
    // follows is what ties the failure to git's own message.
    EXPECT_NE(report.commands[0].exitCode, 0);
    EXPECT_TRUE(contains(report.commands[0].summary, "not a git repository")) << report.commands[0].summary;
    // A status that failed says nothing about the working tree: it is not reported clean.
    EXPECT_EQ(report.gitStatus, "unavailable");
    // An absent harness script is noted as skipped, while an absent docs script is not mentioned
    // at all. The list is compared whole, so a new note would have to be added here.
    EXPECT_EQ(report.skippedChecks,
              (std::vector<std::string>{remoteGated, "Harness verification script not detected."}));
    // No step-specific risk appears, since those are added for scripts that ran and failed. The
    // failed git status is enough for the general one.
    EXPECT_EQ(report.residualRisks, std::vector<std::string>{anyCommandFailed});
    // Five Markdown documents and the metadata file are all missing, which makes six.
    EXPECT_EQ(report.docsStatus, "6 issue(s)");
    EXPECT_EQ(report.versionStatus, "unknown");
    EXPECT_EQ(report.remoteStatus, "not provisioned; approval-gated");
}

TEST(LocalVerification, AGovernedProjectWhoseScriptsPassHasNoRisk) {
    REQUIRE_NODE();
    VerifiedProject project;
    project.documents()
        .script(docsScript, "console.log('docs ok');\n")
        .script(harnessVerifyScript, "console.log(`verified ${process.argv.slice(2).join(' ')}`);\n")
        .committed();
    const EngineSetup setup;

    const auto report = setup.engine().runVerification(Uuid::random(), project.path());

    // The docs script is named relative to the project, but the harness script by its full path
    // and with --run. The expected texts must keep that difference.
    const auto verifyPath = (project.path() / harnessVerifyScript).string();
    EXPECT_EQ(commandTexts(report),
              (std::vector<std::string>{"/usr/bin/env node " + docsScript, "/usr/bin/env node " + verifyPath + " --run",
                                        gitStatusCommand}));
    for (const auto& command : report.commands) EXPECT_EQ(command.exitCode, 0) << command.command;
    EXPECT_EQ(report.commands[0].summary, "docs ok");
    // The script prints the arguments after its own path, so this text shows that --run really
    // reached it and not merely the recorded command line.
    EXPECT_EQ(report.commands[1].summary, "verified --run");
    // Only the branch line is left when everything is committed; a changed or untracked file would
    // add a line below it.
    EXPECT_EQ(report.gitStatus, "## main");
    EXPECT_EQ(report.docsStatus, "ok");
    EXPECT_EQ(report.versionStatus, "1.4.0");
    EXPECT_EQ(report.skippedChecks, std::vector<std::string>{remoteGated});
    EXPECT_TRUE(report.residualRisks.empty());

    // Every command ran in the project through /usr/bin/env with its own time-out and the output cap.
    const auto calls = setup.runner->calls();
    // This must stop the test on a mismatch, because the loop below uses the call's index to read
    // an array of exactly three time-outs.
    ASSERT_EQ(calls.size(), 3u);
    // Seconds in the order of the calls: docs script, harness script, git status.
    const double timeouts[] = {30, 120, 20};
    for (std::size_t index = 0; index < calls.size(); ++index) {
        EXPECT_EQ(calls[index].executable, "/usr/bin/env");
        EXPECT_EQ(calls[index].workingDirectory, project.path().string());
        EXPECT_EQ(calls[index].options.timeoutSeconds, timeouts[index]);
        EXPECT_EQ(calls[index].options.outputLimit, 24'000);
        EXPECT_FALSE(calls[index].options.standardInput.has_value());
    }
}

// The risk of Swift's test tool belongs to a Swift package alone: a Python or a JavaScript project, or one with
// both of those, is not told about a tool chain it does not use.
TEST(LocalVerification, OnlyASwiftPackageIsToldAboutTheSwiftTestTool) {
    struct Case {
        const char* project;
        std::vector<std::string> files;
        bool swift;
    };
    // Each file is written with just a line feed, so it is the presence of Package.swift that
    // decides the case and not its content.
    const Case cases[] = {
        {"Python", {"pyproject.toml", "greeting.py", "tests/test_greeting.py"}, false},
        {"JavaScript", {"package.json", "index.js"}, false},
        {"Python and JavaScript", {"setup.py", "package.json"}, false},
        {"Swift", {"Package.swift", "Sources/App/main.swift"}, true},
    };
    for (const auto& c : cases) {
        VerifiedProject project;
        // With all documents in place and no scripts, nothing else gives the projects without
        // Swift a risk, so their list can be required to be empty.
        project.documents();
        for (const auto& file : c.files) project.script(file, "\n");
        project.committed();
        const EngineSetup setup;

        const auto report = setup.engine().runVerification(Uuid::random(), project.path());

        const auto& risks = report.residualRisks;
        // Counting instead of searching also catches the risk being added twice.
        EXPECT_EQ(std::count(risks.begin(), risks.end(), xcTestRisk), c.swift ? 1 : 0) << c.project;
        if (c.swift) {
            EXPECT_EQ(risks.back(), xcTestRisk) << c.project << ": still the last risk";
        } else {
            EXPECT_TRUE(risks.empty()) << c.project << ": " << join(risks, " | ");
        }
    }
}

// Every step but git status fails here, so the whole risk list appears at once. Its order is that
// of the steps, docs script, smoke run, harness, followed by the general risk and last the one
// about Swift's test tool.
TEST(LocalVerification, FailingStepsAddTheirRisksInAFixedOrder) {
    REQUIRE_NODE();
    VerifiedProject project;
    project.documents(3)
        .script(docsScript, "console.error('docs/user-manual.md is missing'); process.exit(1);\n")
        .script(harnessVerifyScript, "console.log('2 checks failed'); process.exit(2);\n")
        .script("Package.swift", "// swift-tools-version:5.9\n")
        .committed();
    // Written after the commit, so it stays untracked. It must show in the git status without
    // becoming a risk: uncommitted work is reported, not counted as a failure.
    project.repository.write("notes.txt", "uncommitted\n");
    const EngineSetup setup;

    const auto report = setup.engine().runVerification(Uuid::random(), project.path());

    // The smoke test does not replace the harness step; both ran, and both failed (there is no Swift
    // package to run here, and on most machines no Swift).
    ASSERT_EQ(report.commands.size(), 4u);
    EXPECT_EQ(report.commands[0].exitCode, 1);
    // The script writes to standard error only, so the summary must take that stream in. The text
    // is just the script's own: documents(3) does write the user manual, and the issue count below
    // comes from the engine's check of the files.
    EXPECT_EQ(report.commands[0].summary, "docs/user-manual.md is missing");
    EXPECT_EQ(report.commands[1].command, "/usr/bin/env swift run TolvarineSmoke");
    // Passes for a package that does not build as well as for a machine where swift cannot be
    // found, since both give something other than 0.
    EXPECT_NE(report.commands[1].exitCode, 0);
    EXPECT_EQ(report.commands[2].exitCode, 2);
    EXPECT_EQ(report.commands[3].exitCode, 0);
    EXPECT_EQ(report.gitStatus, "## main\n?? notes.txt");
    // Three of the six governed files were written, so three are missing, the metadata among them,
    // which also leaves the version unknown.
    EXPECT_EQ(report.docsStatus, "3 issue(s)");
    EXPECT_EQ(report.versionStatus, "unknown");
    EXPECT_EQ(report.residualRisks,
              (std::vector<std::string>{"Docs governance script failed.", "TolvarineSmoke did not pass.",
                                        "Harness verification did not pass.", anyCommandFailed, xcTestRisk}));
}

// The script answers SIGTERM with exit code 0, which would look like success if the code were
// believed. Its interval timer keeps node alive, so without the signal it would not end by itself.
TEST(LocalVerification, AScriptThatRunsOutOfTimeNeverPassesEvenWhenItExitsZeroOnTheSignal) {
    REQUIRE_NODE();
    VerifiedProject project;
    project.documents()
        .script(docsScript,
                "console.log('checking');\n"
                "process.on('SIGTERM', () => process.exit(0));\n"
                "setInterval(() => {}, 1000);\n")
        .committed();
    EngineSetup setup;
    // Long enough for node to start and print on a loaded machine, where a second was not, and to run its
    // handler before the kill.
    setup.timeouts.governanceScript = 5;
    setup.runner = std::make_shared<test::RecordingProcessRunner>(std::chrono::seconds(3));

    const auto report = setup.engine().runVerification(Uuid::random(), project.path());

    // Git status still runs after the docs script timed out: a time-out ends one step, not the
    // verification.
    ASSERT_EQ(report.commands.size(), 2u);
    const auto& script = report.commands[0];
    // The time-out takes the place of the exit code. The empty value counts as a failure, which
    // the two risks below confirm.
    EXPECT_FALSE(script.exitCode.has_value());
    // The stream is kept untrimmed before the marker.
    EXPECT_EQ(test::withoutKillMarkers(script.summary), "checking\n\n[timed out]") << script.summary;
    EXPECT_EQ(report.residualRisks, (std::vector<std::string>{"Docs governance script failed.", anyCommandFailed}));
}

// Two limits apply one after the other. The runner keeps up to 24,000 bytes of the 100,000
// printed, then the summary keeps 1,200 characters of that, so the summary ends with the excerpt's
// marker and the runner's marker is no longer in it.
TEST(LocalVerification, OutputBeyondTheCapsIsCutByTheRunnerAndTheExcerpt) {
    REQUIRE_NODE();
    VerifiedProject project;
    project.documents().script(docsScript, "process.stdout.write('x'.repeat(100000));\n").committed();
    // More untracked names than 24,000 bytes of status can list.
    for (int index = 0; index < 2'000; ++index) project.repository.write("untracked-" + std::to_string(index), "");
    const EngineSetup setup;

    const auto report = setup.engine().runVerification(Uuid::random(), project.path());

    ASSERT_EQ(report.commands.size(), 2u);
    EXPECT_EQ(report.commands[0].summary, std::string(1'200, 'x') + "\n[excerpt truncated]");
    EXPECT_EQ(report.commands[0].exitCode, 0);
    EXPECT_TRUE(report.gitStatus.starts_with("## main\n?? untracked-")) << report.gitStatus.substr(0, 80);
    // The marker's first character is left out of the comparison, so the check does not depend on
    // what separates it from the last status line.
    EXPECT_TRUE(report.gitStatus.ends_with(ProcessResult::truncatedMarker.substr(1)));
    EXPECT_LE(report.gitStatus.size(), 24'000 + ProcessResult::truncatedMarker.size());
    // Cut output is not a failure. The exit codes decide, and both commands ended with 0.
    EXPECT_TRUE(report.residualRisks.empty());
}

// The script creates a file once it runs and then idles, so the stop is sent while a command is
// really in progress and not before the first one starts.
TEST(LocalVerification, AStopEndsTheRunningScriptAndStartsNothingMore) {
    REQUIRE_NODE();
    VerifiedProject project;
    project.documents()
        .script(docsScript,
                "import { writeFileSync } from 'node:fs';\n"
                "writeFileSync('docs-started', '');\n"
                "console.log('checking');\n"
                "setInterval(() => {}, 1000);\n")
        .script(harnessVerifyScript, "console.log('verified');\n")
        .committed();
    const EngineSetup setup;
    // Declared before the thread, which refers to it and to the project. Destruction runs in
    // reverse, so the thread is joined while both still exist.
    std::stop_source stop;
    // The thread's own token is separate from the stop under test. If the script never creates its
    // file, the jthread's destructor sets that token, the loop ends and the test fails on its
    // checks instead of hanging in the join.
    std::jthread stopper([&](std::stop_token cancelled) {
        // The script writes a relative name, and commands run with the project as working
        // directory, so the file appears in the project's root.
        while (!cancelled.stop_requested() && !pathExists(project.path() / "docs-started"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });

    const auto report = setup.engine().runVerification(Uuid::random(), project.path(), stop.get_token());

    // The harness script exists and would pass, yet neither it nor git status may be started after
    // the stop.
    ASSERT_EQ(report.commands.size(), 1u);
    EXPECT_NE(report.commands[0].exitCode, 0);
    EXPECT_TRUE(report.commands[0].summary.ends_with("[stopped]")) << report.commands[0].summary;
    // The report could omit a command that ran; the runner's own record rules that out.
    EXPECT_EQ(setup.runner->calls().size(), 1u);
    // Different from "unavailable", which stands for a status command that ran and failed.
    EXPECT_EQ(report.gitStatus, "not checked");
    // One note covers all remaining checks. The harness script is not called undetected, because
    // it is there and was just not reached.
    EXPECT_EQ(
        report.skippedChecks,
        (std::vector<std::string>{remoteGated, "Local verification was stopped; its remaining checks were not run."}));
    // The interrupted script counts as failed like any other, and the stop then adds a risk of its
    // own at the end.
    EXPECT_EQ(report.residualRisks, (std::vector<std::string>{"Docs governance script failed.", anyCommandFailed,
                                                              "Local verification was stopped before it finished."}));
}

TEST(LocalVerification, TheVersionIsTheMetadataTextAsWritten) {
    struct Case {
        std::optional<std::string> metadata;
        std::optional<std::string> version;
    };
    // Only a string under currentVersion in a top-level object counts. A number, an array, another
    // key, text that is no JSON and a missing file all give no value. The string is not trimmed,
    // so " 2.0 " keeps its spaces, but a secret in it is redacted.
    const Case cases[] = {
        {R"({"currentVersion":"1.4.0"})", "1.4.0"},
        {R"({"currentVersion":" 2.0 ","deployment":{"liveHealthURL":"https://x"}})", " 2.0 "},
        {R"({"currentVersion":2})", std::nullopt},
        {R"(["1.4.0"])", std::nullopt},
        {R"({"version":"1.4.0"})", std::nullopt},
        {"currentVersion: 1.4.0", std::nullopt},
        {R"({"currentVersion":"token=abcdefghijklmnop"})", "[REDACTED]"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& testCase : cases) {
        const test::TemporaryDirectory project;
        if (testCase.metadata) project.write("docs/project-metadata.json", *testCase.metadata);
        EXPECT_EQ(LocalWorkflowEngine::metadataVersion(project.path()), testCase.version)
            << testCase.metadata.value_or("(none)");
    }
    // A folder with the file's name exists but cannot be read as a file. The answer is no version,
    // not an exception.
    const test::TemporaryDirectory folderInstead;
    fs::create_directories(folderInstead.path() / "docs/project-metadata.json");
    EXPECT_EQ(LocalWorkflowEngine::metadataVersion(folderInstead.path()), std::nullopt);
}

TEST(LocalVerification, TheVersionIsNeverReadThroughALink) {
    // Holds a valid version, so a link that was followed would show up as "9.9.9" and not as an
    // empty result that looks right by accident.
    const test::TemporaryDirectory outside;
    outside.write("docs/project-metadata.json", R"({"currentVersion":"9.9.9"})");
    const auto outsideFile = outside.path() / "docs/project-metadata.json";
    struct Case {
        const char* name;
        std::function<void(const test::TemporaryDirectory&)> link;
    };
    const Case cases[] = {
        {"the file to a file outside",
         [&](const test::TemporaryDirectory& project) {
             fs::create_directories(project.path() / "docs");
             fs::create_symlink(outsideFile, project.path() / "docs/project-metadata.json");
         }},
        {"its folder to a folder outside",
         [&](const test::TemporaryDirectory& project) {
             // The metadata file itself is a regular file here and the link is one level up.
             // Testing just the last path component would miss it.
             fs::create_directory_symlink(outside.path() / "docs", project.path() / "docs");
         }},
        // Not even to a file of the project's own.
        {"the file to the project's own",
         [&](const test::TemporaryDirectory& project) {
             // A link's relative target is resolved from the folder that holds the link, so
             // ../meta.json from docs is this file in the project's root.
             project.write("meta.json", R"({"currentVersion":"1.0.0"})");
             fs::create_directories(project.path() / "docs");
             fs::create_symlink("../meta.json", project.path() / "docs/project-metadata.json");
         }},
    };
    for (const auto& c : cases) {
        const test::TemporaryDirectory project;
        c.link(project);
        EXPECT_EQ(LocalWorkflowEngine::metadataVersion(project.path()), std::nullopt) << c.name;
    }
    // The project itself may be reached through a link.
    const test::TemporaryDirectory links;
    // The rule covers the parts below the project root, not the root's own path. This also shows
    // that the outside metadata is readable, so the empty results above are due to the links
    // alone.
    fs::create_directory_symlink(outside.path(), links.path() / "project");
    EXPECT_EQ(LocalWorkflowEngine::metadataVersion(links.path() / "project"), "9.9.9");
}
