// The dispatch of a slice and the model tasks locked to their bound target: the guards that stop a task
// before any process or request, and the runs on the fake Codex and Claude Code programs and on a
// compatible endpoint served on loopback.
#include "slices/SliceRunExecutor.hpp"

#include "LoopbackHTTPServer.hpp"
#include "ScratchGitRepository.hpp"
#include "SliceTestSupport.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::makePlan;
using tolvarine::test::makeSlice;
using tolvarine::test::plannedTaskOf;
using tolvarine::test::readyBinding;

namespace {

// Sends single slices through the executor and checks three things: the outcome, the calls
// recorded by the runner or the loopback server, and the traces left in the repository. The
// fixture's dispatch wraps a slice in a plan with an optional planned task and binding, and
// modelTask builds on it for the model kinds. The tests move from switched-off work and refused
// bindings to Codex, Claude Code and the compatible endpoint. This marker goes into the default
// prompt, so a search for it shows where the prompt arrived and whether it leaked into evidence.
const std::string lockedMarker = "marker-heron-basalt";

// The runner in setup is shared by all dispatches of one test and keeps adding to its list of
// calls, so tests address calls by position and the order of dispatches matters. The repository is
// shared in the same way, and a file written by one task is seen by the next.
class LockedModelTaskTest : public ::testing::Test {
protected:
    test::SliceSetup setup;
    test::ScratchGitRepository repository;

    LockedModelTaskTest() {
        setup.codex();
        setup.claude();
    }

    // One slice run through the dispatch, as the wave loop runs it.
    SliceOutcome dispatch(const CodingAgentSlice& slice, const std::optional<PlannedTask>& task,
                          const std::optional<ResolvedModelBinding>& binding,
                          const SliceExecutionOptions& options = test::allOn()) {
        // A new executor is made for every dispatch, so a change made to setup between two runs
        // takes effect in the second. A slice without a binding gets no entry in the map at all.
        const auto plan = makePlan({slice});
        const auto executor = setup.executor();
        std::map<Uuid, ResolvedModelBinding> bindings;
        if (binding) bindings.emplace(slice.id, *binding);
        const auto item = executor.workItem(slice, plan, {}, bindings);
        return executor.runSlice(slice, item, plan, repository.path(), task ? &*task : nullptr, options);
    }

    SliceOutcome modelTask(PlannedTaskKind kind, const std::optional<ResolvedModelBinding>& binding,
                           const SliceExecutionOptions& options = test::allOn(),
                           std::string prompt = "Look at the code " + lockedMarker) {
        // The slice's own kind stays tests whatever the planned task is, so any difference in
        // behaviour comes from the task kind.
        const auto slice = makeSlice("Model", CodingSliceKind::tests, {}, std::move(prompt));
        return dispatch(slice, plannedTaskOf(slice, kind), binding, options);
    }

    // The record is parsed afresh on each call and describes the latest run of the fake program,
    // so it has to be read again after another dispatch.
    Json claudeRecord() const { return Json::parse(test::readFile(setup.claudeRecord())); }
};

TEST_F(LockedModelTaskTest, OnlyModelKindsOfPlannedTasksBecomeModelTasks) {
    // A tests slice with verification off is skipped by its local work; as a model task with model work
    // off it is skipped with the model task's texts instead.
    const SliceExecutionOptions off{false, false, 30};
    const auto slice = makeSlice("Slice", CodingSliceKind::tests);
    EXPECT_EQ(dispatch(slice, std::nullopt, std::nullopt, off).summary,
              "Verification commands were disabled for this slice run.");
    // These three kinds give the same text as having no planned task, which shows that they fall
    // through to the slice's local work.
    for (const auto kind : {PlannedTaskKind::test, PlannedTaskKind::documentation, PlannedTaskKind::integration}) {
        EXPECT_EQ(dispatch(slice, plannedTaskOf(slice, kind), std::nullopt, off).summary,
                  "Verification commands were disabled for this slice run.")
            << enumName(kind);
    }
    // No binding is supplied here, yet the outcome is skipped and not failed: the switch for model
    // work is checked before the binding.
    for (const auto kind : {PlannedTaskKind::discovery, PlannedTaskKind::contract, PlannedTaskKind::implementation,
                            PlannedTaskKind::review, PlannedTaskKind::repair}) {
        const auto outcome = dispatch(slice, plannedTaskOf(slice, kind), std::nullopt, off);
        EXPECT_EQ(outcome.state, AgentWorkState::skipped) << enumName(kind);
        EXPECT_EQ(outcome.summary, "Model task execution is disabled.") << enumName(kind);
        EXPECT_EQ(outcome.skippedChecks, std::vector<std::string>{"Locked model task was not executed."});
    }
}

TEST_F(LockedModelTaskTest, GuardsStopATaskBeforeAnythingStarts) {
    // The executor must refuse this binding for a repair task, since a compatible endpoint can
    // only answer and cannot change the repository.
    const auto compatible =
        readyBinding(ModelExecutionBackend::openAICompatible, "local-model", "http://127.0.0.1:9/v1/chat/completions");
    const auto unready =
        ResolvedModelBinding::make(AgentRole::reviewer, ModelBindingSource::automatic, ModelBindingState::needsInput,
                                   std::nullopt, std::string("credential-missing"));
    const auto unreadyWithoutReason =
        ResolvedModelBinding::make(AgentRole::reviewer, ModelBindingSource::automatic, ModelBindingState::unavailable);
    // The resolver names the target it would have used even when that target cannot run yet.
    const auto unreadyWithTarget = ResolvedModelBinding::make(
        AgentRole::reviewer, ModelBindingSource::automatic, ModelBindingState::needsInput,
        readyBinding(ModelExecutionBackend::codexAppServer, "gpt-5-codex").target, std::string("credential-missing"));
    struct Case {
        const char* name;
        PlannedTaskKind kind;
        std::optional<ResolvedModelBinding> binding;
        std::string summary;
        std::string risk;
    };
    // This text is the fallback: it is used when there is no binding and also when an unready
    // binding gives no reason. Otherwise the binding's own reason becomes the summary.
    const std::string noBinding = "The planned task has no ready locked model binding.";
    const std::string bindingRisk = "Strict model binding blocked execution before any Runner or network call.";
    const std::vector<Case> cases{
        {"no binding", PlannedTaskKind::review, std::nullopt, noBinding, bindingRisk},
        {"unready with a reason", PlannedTaskKind::review, unready, "credential-missing", bindingRisk},
        {"unready without a reason", PlannedTaskKind::review, unreadyWithoutReason, noBinding, bindingRisk},
        {"unready naming a target", PlannedTaskKind::review, unreadyWithTarget, "credential-missing", bindingRisk},
        {"compatible writer", PlannedTaskKind::repair, compatible,
         "Compatible API targets cannot execute repository-writing tasks.",
         "Strict role compatibility blocked execution."},
        {"deterministic", PlannedTaskKind::discovery, readyBinding(ModelExecutionBackend::deterministicLocal, "rules"),
         "A deterministic target cannot execute this model task.", "Model/backend compatibility mismatch."},
    };
    // A refusal counts as a failure with one residual risk. It leaves no command, because nothing
    // ran, and no skipped check, which sets it apart from work that was switched off.
    for (const auto& item : cases) {
        const auto outcome = modelTask(item.kind, item.binding);
        EXPECT_EQ(outcome.state, AgentWorkState::failed) << item.name;
        EXPECT_EQ(outcome.summary, item.summary) << item.name;
        EXPECT_EQ(outcome.residualRisks, std::vector<std::string>{item.risk}) << item.name;
        EXPECT_TRUE(outcome.commands.empty()) << item.name;
        EXPECT_TRUE(outcome.skippedChecks.empty()) << item.name;
    }
    EXPECT_TRUE(setup.runner->calls().empty());
}

TEST_F(LockedModelTaskTest, ACodexTaskWritesOnlyWhenItsKindWritesAndKeepsItsPromptOutOfTheEvidence) {
    // The review has to come before the repair. The fake program leaves its file only when it is
    // allowed to write, so the file must still be absent here and present afterwards.
    const auto review = modelTask(PlannedTaskKind::review,
                                  readyBinding(ModelExecutionBackend::codexAppServer, "installed-codex-runtime"));
    EXPECT_EQ(review.state, AgentWorkState::succeeded);
    EXPECT_EQ(review.summary, "Locked Codex model task completed.");
    ASSERT_EQ(review.commands.size(), 1U);
    EXPECT_FALSE(contains(review.commands.front().command, lockedMarker));
    EXPECT_FALSE(contains(review.commands.front().summary, lockedMarker));
    EXPECT_FALSE(pathExists(repository.path() / "codex-was-here.txt"));
    auto arguments = setup.runner->calls().at(0).arguments;
    // This model name stands for whatever the installed program uses by default, so no --model
    // argument may be passed.
    EXPECT_EQ(std::ranges::find(arguments, "--model"), arguments.end());
    EXPECT_NE(std::ranges::find(arguments, "read-only"), arguments.end());

    // The blanks around the model name test the trimming: the argument must arrive as gpt-5-codex.
    // A repair writes, so its sandbox is workspace-write where the review had read-only.
    const auto repair =
        modelTask(PlannedTaskKind::repair, readyBinding(ModelExecutionBackend::codexAppServer, " gpt-5-codex "));
    EXPECT_EQ(repair.state, AgentWorkState::succeeded);
    EXPECT_TRUE(pathExists(repository.path() / "codex-was-here.txt"));
    arguments = setup.runner->calls().at(1).arguments;
    EXPECT_EQ(*(std::ranges::find(arguments, "--model") + 1), "gpt-5-codex");
    EXPECT_EQ(*(std::ranges::find(arguments, "--sandbox") + 1), "workspace-write");
    EXPECT_EQ(setup.runner->calls().at(1).options.outputLimit, 60'000);

    // The second line of the prompt is an instruction to the fake program, which then fails on
    // purpose.
    const auto failed = modelTask(PlannedTaskKind::review, readyBinding(ModelExecutionBackend::codexAppServer, ""),
                                  test::allOn(), "Fail please\nfake-codex: fail");
    EXPECT_EQ(failed.state, AgentWorkState::failed);
    // On failure the outcome repeats the command's summary, so the program's own error text is
    // visible without opening the evidence.
    EXPECT_EQ(failed.summary, failed.commands.front().summary);
    EXPECT_TRUE(contains(failed.summary, "ERROR: the slice failed as asked"));
    EXPECT_EQ(failed.residualRisks, std::vector<std::string>{"Locked Codex model task failed."});
}

TEST_F(LockedModelTaskTest, ACodexTaskOutsideARepositoryIsRefusedBeforeLaunch) {
    // The fixture's dispatch always uses its repository, so this test calls runModelTask directly
    // with a plain folder.
    test::TemporaryDirectory plainFolder;
    const auto slice = makeSlice("Model", CodingSliceKind::contract);
    const auto plan = makePlan({slice});
    const auto executor = setup.executor();
    const auto item = executor.workItem(
        slice, plan, {}, {{slice.id, readyBinding(ModelExecutionBackend::codexAppServer, "gpt-5-codex")}});
    const auto outcome = executor.runModelTask(plannedTaskOf(slice, PlannedTaskKind::implementation), item,
                                               plainFolder.path(), test::allOn());
    EXPECT_EQ(outcome.state, AgentWorkState::failed);
    // The refusal still produces a command record, with exit code 127 although no process ran; the
    // empty call list proves that the code was not returned by a program.
    ASSERT_EQ(outcome.commands.size(), 1U);
    EXPECT_EQ(outcome.commands.front().exitCode, 127);
    EXPECT_TRUE(outcome.summary.starts_with("Codex runs only inside a git repository"));
    EXPECT_TRUE(setup.runner->calls().empty());
}

TEST_F(LockedModelTaskTest, AClaudeCodeTaskRunsInPrintModeWithThePermissionModeOfItsKind) {
    // A contract task does not write, so it runs in the plan permission mode, and the bound name
    // claude-opus is shortened to the alias opus. The first seven arguments are compared as a
    // block, which fixes their order too.
    const auto contract =
        modelTask(PlannedTaskKind::contract, readyBinding(ModelExecutionBackend::claudeCode, "claude-opus"));
    EXPECT_EQ(contract.state, AgentWorkState::succeeded);
    EXPECT_EQ(contract.summary, "Locked Claude Code model task completed.");
    auto argv = claudeRecord()["argv"].get<std::vector<std::string>>();
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 7),
              (std::vector<std::string>{"--print", "--output-format", "json", "--permission-mode", "plan", "--model",
                                        "opus"}));
    const auto sessionID = *(std::ranges::find(argv, "--session-id") + 1);
    // Comparing the identifier with its lowercase form shows that it is passed in lowercase.
    EXPECT_EQ(sessionID, lowercased(sessionID));
    EXPECT_EQ(claudeRecord()["cwd"], repository.string());
    ASSERT_EQ(contract.commands.size(), 1U);
    EXPECT_FALSE(contains(contract.commands.front().command, lockedMarker));
    // The prompt travels as an argument, not through standard input, so the recorded command has
    // to replace it with a placeholder.
    EXPECT_TRUE(contains(contract.commands.front().command, "[prompt redacted]"));
    const auto call = setup.runner->calls().front();
    EXPECT_EQ(call.executable, setup.claudePath);
    EXPECT_EQ(call.options.outputLimit, 60'000);
    EXPECT_FALSE(call.options.standardInput);

    // An implementation task may edit files, hence acceptEdits. The name runtime-default is not a
    // model and must lead to no --model argument, leaving the choice to the program.
    modelTask(PlannedTaskKind::implementation, readyBinding(ModelExecutionBackend::claudeCode, "runtime-default"));
    argv = claudeRecord()["argv"].get<std::vector<std::string>>();
    EXPECT_EQ(*(std::ranges::find(argv, "--permission-mode") + 1), "acceptEdits");
    EXPECT_EQ(std::ranges::find(argv, "--model"), argv.end());
}

TEST_F(LockedModelTaskTest, AClaudeCodeTaskThatCannotStartOrFailsSaysWhy) {
    const auto blank = [&] {
        const auto slice = makeSlice("Model", CodingSliceKind::contract);
        const auto executor = setup.executor();
        auto item = executor.workItem(slice, makePlan({slice}), {},
                                      {{slice.id, readyBinding(ModelExecutionBackend::claudeCode, "sonnet")}});
        // The prompt is overwritten on the finished work item, so a blank text reaches the adapter
        // whatever the slice contained. Whitespace and line breaks alone count as empty.
        item.prompt = "\n  \n";
        return executor.runModelTask(plannedTaskOf(slice, PlannedTaskKind::review), item, repository.path(),
                                     test::allOn());
    }();
    EXPECT_EQ(blank.state, AgentWorkState::failed);
    EXPECT_EQ(blank.summary, "Claude Code prompt is empty.");
    EXPECT_EQ(blank.residualRisks, std::vector<std::string>{"Claude Code Runner did not start or complete."});
    EXPECT_TRUE(blank.commands.empty());

    // With 140,000 characters the prompt is over the accepted length and is refused before launch,
    // as the empty call list confirms for this case and the blank one.
    const auto huge = modelTask(PlannedTaskKind::review, readyBinding(ModelExecutionBackend::claudeCode, "sonnet"),
                                test::allOn(), std::string(140'000, 'y'));
    EXPECT_EQ(huge.state, AgentWorkState::failed);
    EXPECT_TRUE(contains(huge.summary, "too long")) << huge.summary;
    EXPECT_TRUE(setup.runner->calls().empty());

    // Setting up the fake program again with another behaviour affects the next dispatch. It has
    // to follow the check for no calls, because this run does start a process and fails there with
    // a message on its error stream.
    setup.claude({{"FAKE_CLAUDE_BEHAVIOUR", "stderr-reason"}});
    const auto failed = modelTask(PlannedTaskKind::review, readyBinding(ModelExecutionBackend::claudeCode, "sonnet"));
    EXPECT_EQ(failed.state, AgentWorkState::failed);
    EXPECT_TRUE(contains(failed.summary, "Sitzung abgebrochen")) << failed.summary;
    EXPECT_EQ(failed.residualRisks, std::vector<std::string>{"Locked Claude Code model task failed."});
}

TEST_F(LockedModelTaskTest, ACompatibleTaskSendsOneRequestAndKeepsNothingOfTheAnswer) {
    const std::string answer = "The secret answer walrus-answer-7";
    test::LoopbackHTTPServer server([&](const test::RecordedHTTPRequest&) {
        // The reply has the shape of a chat completion with one choice, which is what makes the
        // executor accept it as a success.
        test::CannedHTTPResponse response;
        response.headers = {{"Content-Type", "application/json"}};
        response.body =
            Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", answer}}}}})}}
                .dump();
        return response;
    });
    const auto binding =
        readyBinding(ModelExecutionBackend::openAICompatible, "local-model", server.url("/v1/chat/completions"));
    const auto outcome = modelTask(PlannedTaskKind::review, binding);
    EXPECT_EQ(outcome.state, AgentWorkState::succeeded);
    EXPECT_EQ(outcome.summary, "Locked compatible API read-only model task completed.");
    ASSERT_EQ(outcome.commands.size(), 1U);
    // A request is recorded like a command: the address is replaced by a fixed text and exit code
    // 0 stands for an accepted response, though no process ran.
    EXPECT_EQ(outcome.commands.front().command, "POST [compatible-api-url-redacted]");
    EXPECT_EQ(outcome.commands.front().exitCode, 0);
    EXPECT_EQ(outcome.commands.front().summary,
              "Compatible API response accepted; content was not persisted in execution evidence.");
    // Searching the whole encoded record, not just the summary, catches the answer in any field
    // that might have kept it.
    EXPECT_EQ(json::encode(outcome.commands.front()).dump().find("walrus-answer"), std::string::npos);

    ASSERT_EQ(server.requests().size(), 1U);
    const auto body = Json::parse(server.requests().front().body);
    const auto& messages = body["messages"];
    // There are two messages. The first carries the role, here the reviewer, and the second
    // carries the prompt as the user's text, so the marker does reach the model even though
    // evidence must not hold it.
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1]["role"], "user");
    EXPECT_TRUE(contains(messages[1]["content"].get<std::string>(), lockedMarker));
    EXPECT_TRUE(contains(messages[0]["content"].get<std::string>(), "reviewer"));
}

TEST_F(LockedModelTaskTest, AFailedCompatibleRequestIsNotRetried) {
    test::LoopbackHTTPServer server([](const test::RecordedHTTPRequest&) {
        test::CannedHTTPResponse response;
        response.status = 500;
        response.reason = "Internal Server Error";
        response.body = "{}";
        return response;
    });
    // Discovery only reads, so the compatible endpoint is allowed and the request is really sent
    // before it fails.
    const auto outcome = modelTask(
        PlannedTaskKind::discovery,
        readyBinding(ModelExecutionBackend::openAICompatible, "local-model", server.url("/v1/chat/completions")));
    EXPECT_EQ(outcome.state, AgentWorkState::failed);
    EXPECT_FALSE(outcome.summary.empty());
    EXPECT_EQ(outcome.residualRisks, std::vector<std::string>{"Compatible API model task failed without retry."});
    // A failed request leaves no command record, unlike an accepted one, so the failure is found
    // in the state, the summary and the residual risk.
    EXPECT_TRUE(outcome.commands.empty());
    // The count on the server is the real proof that there was no second attempt; the text of the
    // risk alone would not show it.
    EXPECT_EQ(server.requests().size(), 1U);
}

}  // namespace
