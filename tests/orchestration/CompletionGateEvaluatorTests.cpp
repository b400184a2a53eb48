// The completion-gate evaluator against real commands in a scratch project: preset commands that pass,
// fail, hang past their time-out, cannot start or write the artifact a later gate requires, and required
// artifacts checked inside the project folder.
#include "orchestration/CrossProjectCompletionGateEvaluator.hpp"

#include "FixedClock.hpp"
#include "KillMarkers.hpp"
#include "OrchestrationFixtures.hpp"
#include "RecordingProcessRunner.hpp"
#include "RepeatedText.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Runs completion gates in a temporary project and compares their results with the exact status,
// exit code and summary expected. A test first writes files or a node script into the project,
// then passes gates to evaluate or evaluateOne, or straight to the evaluator when it needs another
// root or a stop token. Command gates start real processes through a recording runner, so both the
// result and the calls behind it can be read; artifact gates only look at the disk. The docs
// governance gate serves as the all-purpose command, since its one script can be replaced by
// whatever a test wants node to do.
constexpr std::string_view docsScript = "scripts/check-docs-governance.mjs";

class GateEvaluatorTest : public ::testing::Test {
protected:
    TemporaryDirectory project;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    // Stands still, so checkedAt can be compared for equality.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(orchestrationTime);
    // Must stay below runner and clock: members are initialised in declaration order, and both
    // pointers have to be set before they are passed in.
    CrossProjectCompletionGateEvaluator evaluator{runner, SecretRedactor(), clock};

    /// The project's documentation governance script, as node runs it.
    void docsGovernanceScript(std::string_view source) const { project.write(docsScript, source); }

    std::vector<CrossProjectGateResult> evaluate(const std::vector<CrossProjectCompletionGate>& gates) const {
        return evaluator.evaluate(gates, project.path());
    }

    // Uses EXPECT because the ASSERT macros return without a value and would not compile here. The
    // test therefore runs on after a wrong count, and an empty list gives a default result instead
    // of calling front() on an empty vector, which is undefined.
    CrossProjectGateResult evaluateOne(const CrossProjectCompletionGate& gate) const {
        auto results = evaluate({gate});
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? CrossProjectGateResult{} : results.front();
    }
};

TEST_F(GateEvaluatorTest, APresetThatExitsWithZeroSilentlyPassesRunThroughEnvInTheProjectFolder) {
    // An empty script exits with 0 and prints nothing, which is why the summary below is the fixed
    // text.
    docsGovernanceScript("");
    const auto gate = gateOf(CrossProjectCompletionGateKind::docsGovernance);
    const auto result = evaluateOne(gate);
    EXPECT_EQ(result.gateID, gate.id);
    EXPECT_EQ(result.kind, CrossProjectCompletionGateKind::docsGovernance);
    EXPECT_EQ(result.status, CrossProjectGateResultStatus::passed);
    EXPECT_EQ(result.command, "node scripts/check-docs-governance.mjs");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.summary, "Verification command passed.");
    EXPECT_EQ(result.checkedAt, orchestrationTime);

    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    // The process is started through env, which finds node on the PATH, while the command in the
    // result leaves env out.
    EXPECT_EQ(calls[0].executable, "/usr/bin/env");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"node", "scripts/check-docs-governance.mjs"}));
    EXPECT_EQ(calls[0].workingDirectory, project.string());
    EXPECT_EQ(calls[0].options.timeoutSeconds, 180.0);
    EXPECT_EQ(calls[0].options.outputLimit, 4'000);
    EXPECT_FALSE(calls[0].options.standardInput.has_value());
}

TEST_F(GateEvaluatorTest, TheSummaryJoinsTheStreamsThatHoldTextUntrimmedStandardOutputFirst) {
    struct Case {
        std::string_view name;
        std::string_view script;
        CrossProjectGateResultStatus status;
        std::int64_t exitCode;
        std::string_view summary;
    };
    // A stream of nothing but whitespace is left out, yet one that holds text keeps its own spaces
    // and line ends. In the second case "  checked 6 files\n", a joining "\n" and "warning:
    // stale\n" make the empty line in the middle. The first case drops its blank output and so has
    // no joining "\n". Redaction takes the whole "token=abc123" and leaves the words after it.
    const std::vector<Case> cases{
        {"only an error line beside blank output", R"(process.stdout.write("  \n\t\n"); console.error("lint: 2 issues");
process.exitCode = 3;)",
         CrossProjectGateResultStatus::failed, 3, "lint: 2 issues\n"},
        {"both streams", R"(process.stdout.write("  checked 6 files\n"); process.stderr.write("warning: stale\n");)",
         CrossProjectGateResultStatus::passed, 0, "  checked 6 files\n\nwarning: stale\n"},
        {"a failure without output", "process.exitCode = 1;", CrossProjectGateResultStatus::failed, 1,
         "Verification command failed."},
        {"a secret in the output", R"(console.log("token=abc123 leaked"); process.exitCode = 2;)",
         CrossProjectGateResultStatus::failed, 2, "[REDACTED] leaked\n"},
    };
    // Each round overwrites the same script in the same project, so the trace name is what tells a
    // failing case apart.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        docsGovernanceScript(testCase.script);
        const auto result = evaluateOne(gateOf(CrossProjectCompletionGateKind::docsGovernance));
        EXPECT_EQ(result.status, testCase.status);
        EXPECT_EQ(result.exitCode, testCase.exitCode);
        EXPECT_EQ(result.summary, testCase.summary);
    }
}

TEST_F(GateEvaluatorTest, OutputPastTheCapIsMarkedByTheRunnerAndTheSummaryKeeps2000Characters) {
    // The 3,000 letters fit the runner's cap of 4,000 but not the summary's 2,000, so the error
    // stream is cut away entirely.
    docsGovernanceScript(R"(process.stdout.write("a".repeat(3000)); process.stderr.write("b".repeat(9000));)");
    const auto result = evaluateOne(gateOf(CrossProjectCompletionGateKind::docsGovernance));
    EXPECT_EQ(result.status, CrossProjectGateResultStatus::passed);
    EXPECT_EQ(result.summary, repeated("a", 2'000));

    // The cut is made after joining: 1,990 letters, one line break and 9 more letters make 2,000.
    // Whatever mark the runner puts on the overlong stream lies beyond that point.
    docsGovernanceScript(R"(process.stdout.write("a".repeat(1990)); process.stderr.write("b".repeat(9000));)");
    const auto cut = evaluateOne(gateOf(CrossProjectCompletionGateKind::docsGovernance));
    EXPECT_EQ(cut.summary, repeated("a", 1'990) + "\n" + repeated("b", 9));
}

TEST_F(GateEvaluatorTest, ACommandStoppedAtItsTimeOutFailsEvenWhenItExitsWithZero) {
    // The script leaves with status 0 when the runner's SIGTERM arrives: only the time-out shows it did
    // not finish its work.
    docsGovernanceScript(R"(process.on("SIGTERM", () => process.exit(0)); setInterval(() => {}, 1000);)");
    // Long enough for node to start and install its handler on a loaded machine: a SIGTERM that came
    // first would end it by the signal instead.
    runner->timeoutOverride = 3.0;
    const auto result = evaluateOne(gateOf(CrossProjectCompletionGateKind::docsGovernance));
    // Status and exit code disagree on purpose: an exit code of 0 is not enough to pass once the
    // time-out has struck.
    EXPECT_EQ(result.status, CrossProjectGateResultStatus::failed);
    EXPECT_EQ(result.exitCode, 0);
    // Nothing was said: the fixed text, or, when the machine was too slow for the handler within the grace,
    // only the runner's markers.
    EXPECT_TRUE(result.summary == "Verification command failed." || test::withoutKillMarkers(result.summary).empty())
        << result.summary;
    // The override shortens the real wait only; the recorded options still hold the 180 seconds
    // the evaluator asked for.
    EXPECT_EQ(runner->calls().at(0).options.timeoutSeconds, 180.0);

    // One that ignores SIGTERM is killed; its output so far is kept. Its time-out leaves node, slow to start
    // beside other builds, the time to say something first.
    runner->timeoutOverride = 10.0;
    // The empty handler replaces node's default of ending on SIGTERM, and the interval keeps the
    // event loop alive; without it the script would finish by itself and pass.
    docsGovernanceScript(
        R"(process.on("SIGTERM", () => {}); console.log("still building"); setInterval(() => {}, 1000);)");
    const auto killed = evaluateOne(gateOf(CrossProjectCompletionGateKind::docsGovernance));
    EXPECT_EQ(killed.status, CrossProjectGateResultStatus::failed);
    EXPECT_NE(killed.exitCode, 0);
    // Only the start is compared, since the runner may add its markers after the output it kept.
    EXPECT_TRUE(startsWith(killed.summary, "still building\n")) << killed.summary;
}

TEST_F(GateEvaluatorTest, ACommandThatCannotStartFailsWithExitCode127AndTheLaunchError) {
    // This folder is never created, so the command fails before npm matters, and the test gives
    // the same result where npm is not installed.
    const auto missing = project.path() / "removed";
    const auto gate = gateOf(CrossProjectCompletionGateKind::npmTest);
    // Calls the evaluator directly because the evaluate helper always passes the existing project
    // folder.
    const auto results = evaluator.evaluate({gate}, missing);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, CrossProjectGateResultStatus::failed);
    EXPECT_EQ(results[0].command, "npm test");
    EXPECT_EQ(results[0].exitCode, 127);
    EXPECT_TRUE(contains(results[0].summary, missing.string())) << results[0].summary;
}

TEST_F(GateEvaluatorTest, GatesRunInOrderWithoutStoppingAtAFailureAndSeeWhatEarlierCommandsWrote) {
    project.write("package.json", R"({"name":"gated","version":"1.0.0","scripts":{"test":"node write-report.js"}})");
    // Turns off npm's update notice, funding note and audit, which have no part in this test.
    project.write(".npmrc", "update-notifier=false\nfund=false\naudit=false\n");
    // The relative path lands in the project because npm runs a script from the folder of its
    // package.json.
    project.write("write-report.js", R"(const fs = require("fs");
fs.mkdirSync("dist", {recursive: true});
fs.writeFileSync("dist/report.txt", "ok");
console.log("report written");)");
    docsGovernanceScript(R"(console.error("docs/PRD.md is missing"); process.exitCode = 1;)");

    // The same artifact is required first and last. It is missing at the start, npm test writes it
    // in third place, and the last gate finds it; checking all artifacts up front would fail the
    // last one. The failing docs gate in between shows that a failure does not end the run.
    const std::vector<CrossProjectCompletionGate> gates{
        gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist/report.txt"),
        gateOf(CrossProjectCompletionGateKind::docsGovernance),
        gateOf(CrossProjectCompletionGateKind::npmTest),
        gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist/report.txt"),
    };
    const auto results = evaluate(gates);
    ASSERT_EQ(results.size(), 4u);
    for (std::size_t index = 0; index < gates.size(); ++index) EXPECT_EQ(results[index].gateID, gates[index].id);
    EXPECT_EQ(results[0].status, CrossProjectGateResultStatus::failed);
    EXPECT_EQ(results[0].summary, "Required artifact is missing: dist/report.txt");
    EXPECT_EQ(results[1].status, CrossProjectGateResultStatus::failed);
    EXPECT_EQ(results[1].summary, "docs/PRD.md is missing\n");
    EXPECT_EQ(results[2].status, CrossProjectGateResultStatus::passed) << results[2].summary;
    EXPECT_EQ(results[2].command, "npm test");
    // Searched for rather than compared whole, as npm prints lines of its own around the script's
    // output.
    EXPECT_TRUE(contains(results[2].summary, "report written")) << results[2].summary;
    EXPECT_EQ(results[3].status, CrossProjectGateResultStatus::passed);
    EXPECT_EQ(results[3].summary, "Required artifact exists: dist/report.txt");
    // Four gates but two calls: the artifact gates start no process.
    EXPECT_EQ(runner->calls().size(), 2u);
}

TEST_F(GateEvaluatorTest, ASwiftGateWithoutSwiftOnTheMachineFailsAndTheNextGateStillRuns) {
    // Uses a separate plain runner, so this probe does not appear among the recorded calls. The
    // shell's command -v searches the PATH, as env will do for the gate itself.
    if (ProcessRunner().run("/usr/bin/env", {"sh", "-c", "command -v swift"}).exitCode == 0) {
        GTEST_SKIP() << "swift is installed here";
    }
    docsGovernanceScript("");
    const auto results = evaluate(
        {gateOf(CrossProjectCompletionGateKind::swiftBuild), gateOf(CrossProjectCompletionGateKind::docsGovernance)});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, CrossProjectGateResultStatus::failed);
    EXPECT_EQ(results[0].command, "swift build");
    // Here env does start and itself exits with 127 because it cannot find swift, unlike a launch
    // that fails outright; both end in the same code.
    EXPECT_EQ(results[0].exitCode, 127);
    EXPECT_TRUE(contains(results[0].summary, "swift")) << results[0].summary;
    EXPECT_EQ(results[1].status, CrossProjectGateResultStatus::passed);
}

// The script installs its SIGTERM handler before it writes the file, so once the file can be seen,
// a stop meets the handler and not node's default.
TEST_F(GateEvaluatorTest, AStopEndsTheRunningPresetStartsNoOtherAndStillChecksArtifacts) {
    // The script tells the test it runs by leaving a file, then waits to be ended and exits 0 when it is.
    docsGovernanceScript(R"(import { writeFileSync } from "fs";
process.on("SIGTERM", () => process.exit(0));
console.log("started");
writeFileSync("started", "");
setInterval(() => {}, 1000);)");
    project.write("dist/app.zip", "zip");
    std::stop_source stop;
    // Polls every 10 ms for the file. Should the script never write it, evaluate returns at the
    // time-out and the destructor of the jthread requests its own stop and joins; without that
    // check in the loop the join would wait forever.
    std::jthread stopper([&](std::stop_token own) {
        while (!own.stop_requested() && !std::filesystem::exists(project.path() / "started")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.request_stop();
    });
    // The stop arrives during the first gate, so the three gates show one command interrupted, one
    // not started and one check that needs no process.
    const auto results = evaluator.evaluate(
        {gateOf(CrossProjectCompletionGateKind::docsGovernance), gateOf(CrossProjectCompletionGateKind::npmTest),
         gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist/app.zip")},
        project.path(), stop.get_token());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].status, CrossProjectGateResultStatus::failed);
    EXPECT_EQ(results[0].command, "node scripts/check-docs-governance.mjs");
    EXPECT_EQ(test::withoutKillMarkers(results[0].summary), "started\n") << results[0].summary;
    EXPECT_EQ(results[1].status, CrossProjectGateResultStatus::failed);
    // A gate that was not started has neither command nor exit code. Its summary is the same text
    // a silent failing command gets, so only these empty fields tell the two apart.
    EXPECT_EQ(results[1].command, std::nullopt);
    EXPECT_EQ(results[1].exitCode, std::nullopt);
    EXPECT_EQ(results[1].summary, "Verification command failed.");
    EXPECT_EQ(results[2].status, CrossProjectGateResultStatus::passed);
    EXPECT_EQ(runner->calls().size(), 1u);
}

TEST_F(GateEvaluatorTest, AnEmptyGateListRunsNothing) {
    EXPECT_TRUE(evaluate({}).empty());
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(GateEvaluatorTest, ArtifactPathIssueAppliesItsRulesInOrderToTheTrimmedText) {
    struct Case {
        std::string path;
        std::optional<std::string_view> issue;
    };
    // The order of the rules shows where two apply: a slash with 600 letters is overlong before it
    // is absolute, and "../.env" is traversing before it is sensitive. Length counts characters
    // after trimming, so 512 "é" pass although they take 1,024 bytes in UTF-8. Only a component
    // that is exactly ".." traverses, hence "..hidden" is allowed, and ".ENV" shows that case is
    // ignored. A lone "." passes here and is refused later, when the path is resolved.
    const std::vector<Case> cases{
        {"   ", CrossProjectCompletionGateEvaluator::emptyPath},
        {"", CrossProjectCompletionGateEvaluator::emptyPath},
        {repeated("a", 512), std::nullopt},
        {repeated("a", 513), CrossProjectCompletionGateEvaluator::overlongPath},
        {" " + repeated("é", 512) + "\n", std::nullopt},
        {"/tmp/out", CrossProjectCompletionGateEvaluator::absolutePath},
        {"/" + repeated("a", 600), CrossProjectCompletionGateEvaluator::overlongPath},
        {"build/../dist", CrossProjectCompletionGateEvaluator::traversingPath},
        {"..", CrossProjectCompletionGateEvaluator::traversingPath},
        {"dist/..", CrossProjectCompletionGateEvaluator::traversingPath},
        {"dist/..hidden", std::nullopt},
        {"config/.ENV", CrossProjectCompletionGateEvaluator::sensitivePath},
        {"docs/tokenizer.md", CrossProjectCompletionGateEvaluator::sensitivePath},
        {"../.env", CrossProjectCompletionGateEvaluator::traversingPath},
        {"dist/app.zip", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        const auto issue = evaluator.artifactPathIssue(testCase.path);
        if (testCase.issue) {
            EXPECT_EQ(issue, std::string(*testCase.issue));
        } else {
            EXPECT_EQ(issue, std::nullopt);
        }
    }
}

TEST_F(GateEvaluatorTest, RequiredArtifactsAreLookedForInsideTheResolvedProjectFolder) {
    project.write("dist/app.zip", "zip");
    TemporaryDirectory outside;
    outside.write("leak.txt", "outside");
    // One link leads out of the project and one stays inside, so the cases can show that the
    // target of a link decides, not the link's own place.
    std::filesystem::create_directory_symlink(outside.path(), project.path() / "linked-out");
    std::filesystem::create_directory_symlink(project.path() / "dist", project.path() / "linked-in");

    struct Case {
        std::optional<std::string> value;
        CrossProjectGateResultStatus status;
        std::string summary;
    };
    // The text is trimmed but otherwise repeated as written, as "./dist//app.zip" shows. The
    // project folder itself counts as outside, so "." fails. The string with a NUL needs its
    // length given, 4 + 1 + 8 = 13 bytes, and its message has 30 more, 43. Cut at the NUL it would
    // name the existing folder "dist" and pass, so the failure shows that the whole text is used.
    const std::vector<Case> cases{
        {"dist", CrossProjectGateResultStatus::passed, "Required artifact exists: dist"},
        {" dist/app.zip \n", CrossProjectGateResultStatus::passed, "Required artifact exists: dist/app.zip"},
        {"./dist//app.zip", CrossProjectGateResultStatus::passed, "Required artifact exists: ./dist//app.zip"},
        {"linked-in/app.zip", CrossProjectGateResultStatus::passed, "Required artifact exists: linked-in/app.zip"},
        {"dist/missing.zip", CrossProjectGateResultStatus::failed, "Required artifact is missing: dist/missing.zip"},
        {".", CrossProjectGateResultStatus::failed, "Artifact resolved outside the project root."},
        {"./", CrossProjectGateResultStatus::failed, "Artifact resolved outside the project root."},
        {"linked-out/leak.txt", CrossProjectGateResultStatus::failed, "Artifact resolved outside the project root."},
        {"linked-out", CrossProjectGateResultStatus::failed, "Artifact resolved outside the project root."},
        {std::string("dist\0/app.zip", 13), CrossProjectGateResultStatus::failed,
         std::string("Required artifact is missing: dist\0/app.zip", 43)},
        {std::nullopt, CrossProjectGateResultStatus::failed, "Artifact path is empty."},
        {"/etc/hostname", CrossProjectGateResultStatus::failed, "Artifact path must be project-relative."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value.value_or("(absent)"));
        const auto result = evaluateOne(gateOf(CrossProjectCompletionGateKind::requiredArtifact, testCase.value));
        EXPECT_EQ(result.status, testCase.status);
        EXPECT_EQ(result.summary, testCase.summary);
        // Artifact results leave command and exit code empty whether they pass or fail.
        EXPECT_EQ(result.command, std::nullopt);
        EXPECT_EQ(result.exitCode, std::nullopt);
    }
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(GateEvaluatorTest, AProjectFolderNamedThroughALinkOrDotsStillFindsItsArtifacts) {
    project.write("app/dist/out.bin", "bin");
    TemporaryDirectory elsewhere;
    std::filesystem::create_directory_symlink(project.path() / "app", elsewhere.path() / "app-link");
    const auto gate = gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist/out.bin");
    // Both roots lead to the same real folder. Through the link, the artifact resolves to a path
    // under project/app, which does not begin with elsewhere/app-link; the root has to be resolved
    // as well, or the file would count as outside.
    for (const auto& root : {elsewhere.path() / "app-link", project.path() / "app" / ".." / "app" / "."}) {
        SCOPED_TRACE(root.string());
        const auto results = evaluator.evaluate({gate}, root);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, CrossProjectGateResultStatus::passed) << results[0].summary;
    }
}

}  // namespace
