// The local work of each slice kind with real processes: the contract note, the delegated Codex run
// against the fake program (its sandbox, its refusals before launch, its model), the project's test
// command, the documentation check or script, the two git commands of integration, and a command that
// timed out or was stopped, which never passes whatever it exited with.
#include "slices/SliceRunExecutor.hpp"

#include "ProcessWatch.hpp"
#include "ScratchGitRepository.hpp"
#include "SliceTestSupport.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::makePlan;
using tolvarine::test::makeSlice;
namespace fs = std::filesystem;

namespace {

// A string that would not turn up by chance, so finding it in the evidence means the slice prompt
// got through.
const std::string localMarker = "marker-otter-quartz";

// googletest builds a new fixture for each test, so the recorded calls of the runner start empty
// and the repository is untouched. The tests rely on this when they read the first call or expect
// no calls at all.
class SliceLocalWorkTest : public ::testing::Test {
protected:
    test::SliceSetup setup;
    test::ScratchGitRepository repository;

    SliceLocalWorkTest() { setup.codex(); }

    // The local work of one slice in a plan of its own, with its work item as the executor builds it.
    SliceOutcome work(const CodingAgentSlice& slice, const SliceExecutionOptions& options, const fs::path& project,
                      std::vector<std::string> warnings = {},
                      std::optional<ResolvedModelBinding> binding = std::nullopt) {
        // The warnings are set before the work item is built, so workItem and runLocalWork see the
        // same plan. The binding is filed under the slice's id, and without one the map stays
        // empty.
        auto plan = makePlan({slice});
        plan.warnings = std::move(warnings);
        const auto executor = setup.executor();
        std::map<Uuid, ResolvedModelBinding> bindings;
        if (binding) bindings.emplace(slice.id, *binding);
        const auto item = executor.workItem(slice, plan, {}, bindings);
        return executor.runLocalWork(slice, item, plan, project, options);
    }

    // Finds the first recorded call that is a Codex run. Programs start through /usr/bin/env, so
    // arguments[0] is the program and arguments[1] its subcommand. The size check keeps shorter
    // calls from being read past their end, and an empty result means that no Codex run took
    // place.
    std::vector<std::string> codexArguments() const {
        for (const auto& call : setup.runner->calls()) {
            if (call.arguments.size() > 1 && call.arguments[1] == "exec") return call.arguments;
        }
        return {};
    }
};

// A contract slice starts no process: its outcome is worked out from the slice and the plan's
// warnings. Shared ownership adds residual risks and changes the summary but does not fail the
// slice.
TEST_F(SliceLocalWorkTest, AContractSliceIsAcceptedWithANoteOnSharedOwnership) {
    auto slice = makeSlice("Contract", CodingSliceKind::contract);
    slice.ownedPaths = {"a", "b"};
    slice.acceptance = {"x", "y", "z"};
    const auto plain = work(slice, test::allOn(), repository.path());
    EXPECT_EQ(plain.state, AgentWorkState::succeeded);
    EXPECT_EQ(plain.summary, "Contract slice accepted 2 owned path target(s) with 3 acceptance check(s).");
    EXPECT_TRUE(plain.residualRisks.empty());

    // The unrelated warning in the middle has to be filtered out. The other two keep their order
    // and are joined with a space.
    const std::vector<std::string> warnings{"Shared ownership needs integration review: a -> X, Y", "Other warning",
                                            "Shared ownership needs integration review: b -> X, Z"};
    const auto shared = work(slice, test::allOn(), repository.path(), warnings);
    EXPECT_EQ(shared.state, AgentWorkState::succeeded);
    EXPECT_EQ(shared.summary, "Contract slice needs integration attention: " + warnings[0] + " " + warnings[2]);
    EXPECT_EQ(shared.residualRisks, (std::vector<std::string>{warnings[0], warnings[2]}));
    EXPECT_TRUE(setup.runner->calls().empty());
}

TEST_F(SliceLocalWorkTest, TheTestCommandFollowsTheProjectsManifests) {
    test::TemporaryDirectory project;
    EXPECT_EQ(SliceRunExecutor::testCommand(project.path()), (std::vector<std::string>{"git", "status", "--short"}));
    project.write("package.json", "{}");
    EXPECT_EQ(SliceRunExecutor::testCommand(project.path()), (std::vector<std::string>{"npm", "test"}));
    project.write("Package.swift", "");
    EXPECT_EQ(SliceRunExecutor::testCommand(project.path()),
              (std::vector<std::string>{"swift", "run", "TolvarineSmoke"}));
}

// The command runs in the project folder, with the timeout of the options and no standard input.
// Its non-zero exit has to turn into a failed state and a fixed residual risk.
TEST_F(SliceLocalWorkTest, ATestsSliceRunsItsCommandInTheProject) {
    // `npm test` of a script that fails.
    repository.write("package.json", R"({"scripts":{"test":"exit 1"}})");
    const auto slice = makeSlice("Tests", CodingSliceKind::tests);
    const auto outcome = work(slice, test::allOn(45), repository.path());
    ASSERT_EQ(outcome.commands.size(), 1U);
    const auto call = setup.runner->calls().front();
    EXPECT_EQ(call.executable, "/usr/bin/env");
    EXPECT_EQ(call.arguments, (std::vector<std::string>{"npm", "test"}));
    EXPECT_EQ(call.workingDirectory, repository.string());
    EXPECT_EQ(call.options.timeoutSeconds, 45);
    EXPECT_EQ(call.options.outputLimit, 24'000);
    EXPECT_FALSE(call.options.standardInput);
    EXPECT_EQ(outcome.state, AgentWorkState::failed);
    EXPECT_EQ(outcome.residualRisks, std::vector<std::string>{"Tests slice command failed."});
    EXPECT_NE(outcome.commands.front().exitCode, 0);
    EXPECT_FALSE(outcome.summary.empty());
}

// Three stages on one repository: documents missing, documents present, and a script of the
// project's own. The script is used even though the documents are all there by then.
TEST_F(SliceLocalWorkTest, DocsSlicesCheckTheGovernedDocumentsOrRunTheProjectsScript) {
    const auto slice = makeSlice("Docs", CodingSliceKind::docs);
    const DocsGovernanceChecker checker;
    const auto missing = work(slice, test::allOn(), repository.path());
    EXPECT_EQ(missing.state, AgentWorkState::failed);
    // The missing files are listed in the checker's own order, so the expected text is built from
    // the same list. This check records no command.
    EXPECT_EQ(missing.summary, "Docs issues: " + join(checker.requiredFiles(), ", "));
    EXPECT_EQ(missing.residualRisks.size(), 6U);
    EXPECT_TRUE(missing.commands.empty());

    // "{}" is enough as content for each file, so the check looks for the documents and does not
    // judge what they say.
    for (const auto& file : checker.requiredFiles()) repository.write(file, "{}");
    const auto present = work(slice, test::allOn(), repository.path());
    EXPECT_EQ(present.state, AgentWorkState::succeeded);
    EXPECT_EQ(present.summary, "Required governed docs are present.");

    repository.write("scripts/check-docs-governance.mjs", "console.log('docs governed');\n");
    const auto scripted = work(slice, test::allOn(), repository.path());
    ASSERT_EQ(scripted.commands.size(), 1U);
    EXPECT_EQ(scripted.commands.front().command, "/usr/bin/env node scripts/check-docs-governance.mjs");
    EXPECT_EQ(scripted.state, AgentWorkState::succeeded);
    // The script prints a trailing newline, which the summary no longer has.
    EXPECT_EQ(scripted.summary, "docs governed");
    EXPECT_EQ(setup.runner->calls().back().options.timeoutSeconds, 45);
}

// Both outputs are wanted as evidence, so a failing status command must not keep the diff from
// running.
TEST_F(SliceLocalWorkTest, IntegrationRunsBothGitCommandsEvenWhenTheFirstFails) {
    const auto slice = makeSlice("Integration", CodingSliceKind::integration);
    // Committing first and then changing the file gives both commands something to show: a
    // modified file for status and a changed line for diff.
    repository.write("a.txt", "a\n");
    repository.commitAll("first");
    repository.write("a.txt", "b\n");
    // The options are, in order, delegated Codex execution, docs verification and the timeout in
    // seconds. Both switches are off here, yet integration still runs, and the one second asked
    // for reaches the runner as 30.
    const auto passed = work(slice, SliceExecutionOptions{false, false, 1}, repository.path());
    ASSERT_EQ(passed.commands.size(), 2U);
    EXPECT_EQ(passed.commands[0].command, "/usr/bin/env git status --short --branch");
    EXPECT_EQ(passed.commands[1].command, "/usr/bin/env git diff --stat");
    EXPECT_EQ(passed.state, AgentWorkState::succeeded);
    EXPECT_EQ(passed.summary, passed.commands[0].summary + "\n" + passed.commands[1].summary);
    EXPECT_TRUE(contains(passed.summary, "a.txt"));
    EXPECT_EQ(setup.runner->calls().front().options.timeoutSeconds, 30);

    // Outside a repository the inspection fails, but two commands are still recorded, and the two
    // failures give one residual risk.
    test::TemporaryDirectory notARepository;
    const auto failed = work(slice, test::allOn(), notARepository.path());
    ASSERT_EQ(failed.commands.size(), 2U);
    EXPECT_EQ(failed.state, AgentWorkState::failed);
    EXPECT_EQ(failed.residualRisks, std::vector<std::string>{"Integration git inspection failed."});
}

// A switched-off slice ends as skipped, not failed, and leaves a note of what was not done. Each
// call turns off only the switch of its own slice kind, and no process starts. No binding is
// given, so the implementation text names "Missing route".
TEST_F(SliceLocalWorkTest, SwitchedOffWorkIsSkippedWithItsFixedTexts) {
    const auto implementation = work(makeSlice("Impl", CodingSliceKind::implementation),
                                     SliceExecutionOptions{false, true, 30}, repository.path());
    EXPECT_EQ(implementation.state, AgentWorkState::skipped);
    EXPECT_EQ(implementation.summary,
              "Implementation handoff prepared for Missing route; delegated Codex execution "
              "was not enabled for this slice run.");
    EXPECT_EQ(implementation.skippedChecks,
              std::vector<std::string>{"Delegated Codex implementation slice not executed."});
    const auto docs =
        work(makeSlice("Docs", CodingSliceKind::docs), SliceExecutionOptions{true, false, 30}, repository.path());
    EXPECT_EQ(docs.summary, "Docs verification was disabled for this slice run.");
    EXPECT_EQ(docs.skippedChecks, std::vector<std::string>{"Docs slice verification command disabled."});
    EXPECT_TRUE(setup.runner->calls().empty());
}

// Follows one prompt through two places: the program must receive it in full, while the recorded
// command and summary must not contain it.
TEST_F(SliceLocalWorkTest, AnImplementationSliceRunsCodexWithTheWritingSandboxAndHidesItsPrompt) {
    const auto slice = makeSlice("Impl", CodingSliceKind::implementation, {}, "Write the file " + localMarker);
    const auto outcome = work(slice, test::allOn(90), repository.path());
    EXPECT_EQ(outcome.state, AgentWorkState::succeeded);
    // Standard output, then the program's header from standard error.
    EXPECT_TRUE(outcome.summary.starts_with("Done.\n")) << outcome.summary;
    EXPECT_TRUE(contains(outcome.summary, "sandbox: workspace-write"));
    // The fake program leaves this file in its working folder, so finding it in the repository
    // shows that the run really took place there.
    EXPECT_TRUE(pathExists(repository.path() / "codex-was-here.txt"));
    const auto call = setup.runner->calls().front();
    EXPECT_EQ(call.executable, "/usr/bin/env");
    // Codex is told its folder through --cd instead of through the runner, unlike the test
    // command, which gets a working directory.
    EXPECT_FALSE(call.workingDirectory);
    EXPECT_EQ(call.options.timeoutSeconds, 90);
    EXPECT_EQ(call.options.outputLimit, 60'000);
    const auto& arguments = call.arguments;
    // The program, the six fixed arguments and the prompt make eight. The check has to come before
    // the slice below, which cuts off the first and last argument and would be undefined on an
    // empty list.
    ASSERT_GE(arguments.size(), 8U);
    // Comparing the full middle part also shows that no --model is passed when the slice has no
    // binding. The "--" ends the options, so a prompt that began with a dash would not be read as
    // one.
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end() - 1),
              (std::vector<std::string>{"exec", "--cd", repository.string(), "--sandbox", "workspace-write", "--"}));
    // The last argument is the whole handoff prompt, with the slice's own prompt under its
    // heading.
    EXPECT_TRUE(contains(arguments.back(), "Slice prompt:\nWrite the file " + localMarker));
    // The prompt went to the program but stays out of the evidence, which the program's echo reaches.
    EXPECT_FALSE(contains(outcome.commands.front().command, localMarker));
    // The redacted text stands where the prompt was, so a reader of the evidence can tell that
    // something was left out.
    EXPECT_TRUE(contains(outcome.commands.front().command, "[prompt redacted]"));
    EXPECT_FALSE(contains(outcome.commands.front().summary, localMarker));
}

// Model ids are trimmed before they are compared or passed on: " runtime-default \n" still counts
// as a placeholder, and " gpt-5-codex " arrives as "gpt-5-codex". For a placeholder or an empty id
// --model is left out altogether.
TEST_F(SliceLocalWorkTest, TheModelOfAnImplementationSliceComesFromItsBindingUnlessAPlaceholder) {
    struct Case {
        std::string modelID;
        std::optional<std::string> passed;
    };
    for (const auto& [modelID, passed] : std::vector<Case>{{" runtime-default \n", std::nullopt},
                                                           {"installed-codex-runtime", std::nullopt},
                                                           {"", std::nullopt},
                                                           {" gpt-5-codex ", "gpt-5-codex"}}) {
        // Each row gets a new runner and a new fake program. codexArguments returns the first
        // matching call, so with a shared runner the later rows would read the arguments of the
        // first.
        test::SliceSetup fresh;
        fresh.codex();
        setup.runner = fresh.runner;
        setup.codexPath = fresh.codexPath;
        const auto slice = makeSlice("Impl", CodingSliceKind::implementation);
        work(slice, test::allOn(), repository.path(), {},
             test::readyBinding(ModelExecutionBackend::codexAppServer, modelID));
        const auto arguments = codexArguments();
        const auto model = std::ranges::find(arguments, "--model");
        if (passed) {
            // This has to stop the test when the option is missing, because the next line reads
            // the element after it.
            ASSERT_NE(model, arguments.end()) << modelID;
            EXPECT_EQ(*(model + 1), *passed);
        } else {
            EXPECT_EQ(model, arguments.end()) << modelID;
        }
    }
}

// A refusal still leaves one piece of evidence with exit code 127, so it reads like a failed
// command in the report although the runner was never called.
TEST_F(SliceLocalWorkTest, ACodexSliceIsRefusedBeforeLaunchOutsideARepositoryOrWithAnOversizedPrompt) {
    test::TemporaryDirectory plainFolder;
    const auto outside = work(makeSlice("Impl", CodingSliceKind::implementation), test::allOn(), plainFolder.path());
    EXPECT_EQ(outside.state, AgentWorkState::failed);
    ASSERT_EQ(outside.commands.size(), 1U);
    EXPECT_EQ(outside.commands.front().exitCode, 127);
    EXPECT_EQ(outside.summary, "Codex runs only inside a git repository, and " +
                                   standardizedExistingPath(plainFolder.string()) + " is not inside one.");
    EXPECT_EQ(outside.residualRisks, std::vector<std::string>{"Delegated Codex implementation slice failed."});

    // 140,000 characters are more than the 131071 named in the message, and the handoff text
    // around the slice prompt comes on top.
    const auto huge = work(makeSlice("Impl", CodingSliceKind::implementation, {}, std::string(140'000, 'x')),
                           test::allOn(), repository.path());
    EXPECT_EQ(huge.state, AgentWorkState::failed);
    EXPECT_EQ(huge.commands.front().exitCode, 127);
    EXPECT_TRUE(contains(huge.summary, "131071")) << huge.summary;
    EXPECT_TRUE(setup.runner->calls().empty()) << "nothing starts";
}

// Exit code 0 alone must not count as success. Both programs would report 0, so the timeout has to
// override the code, mark the summary and fail the slice.
TEST_F(SliceLocalWorkTest, ACommandThatTimedOutNeverPassesWhateverItExitedWith) {
    struct Case {
        const char* directive;
        const char* why;
    };
    // The cases reach the one-second limit by different routes. The first program runs until it is
    // told to end, then exits 0. The second is gone at once, but its child keeps the output open,
    // so the run is not over when the program exits.
    for (const auto& [directive, why] :
         {Case{"fake-codex: exit-zero-on-term", "the program exits 0 on SIGTERM"},
          Case{"fake-codex: linger 30", "the program exits 0 at once but leaves a child holding its output"}}) {
        const auto slice = makeSlice("Impl", CodingSliceKind::implementation, {}, std::string("Work.\n") + directive);
        const auto outcome = work(slice, test::allOn(1), repository.path());
        ASSERT_EQ(outcome.commands.size(), 1U) << why;
        const auto& evidence = outcome.commands.front();
        EXPECT_NE(evidence.exitCode, std::optional<std::int32_t>(0)) << why;
        EXPECT_TRUE(evidence.summary.ends_with("[timed out]")) << why << ": " << evidence.summary;
        EXPECT_EQ(outcome.state, AgentWorkState::failed) << why;
        EXPECT_EQ(outcome.residualRisks, std::vector<std::string>{"Delegated Codex implementation slice failed."});
    }
    // The child left behind has to be ended as well. It would otherwise still be sleeping here,
    // since its 30 seconds are far longer than the timeout.
    EXPECT_TRUE(test::processesRunning({"sleep", "30"}).empty());
}

}  // namespace
